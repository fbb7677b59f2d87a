// A task that produces page images: scan jobs and import jobs.
//
// A job owns its folder, a table of the images it holds and, per page, an
// image chain: the page's first image followed by the versions that
// processing with filters made from it. Pages arrive on the delivering thread
// while requests read and process images, so the table and the chains are
// guarded by the job's own lock, held only for short steps; loading, filtering
// and storing run outside it.
#pragma once

#include "WsxService/Tasks/AsyncTask.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/ImageIDResult.h"
#include "WsxService/DTO/JobResult.h"
#include "WsxService/Scan/JobImage.h"
#include "WsxService/Session/ImageIdSource.h"
#include "WsxImaging/WsxImage.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Job : public AsyncTask<wsxcommunication::JobResult>
{
public:
    struct Node
    {
        std::int32_t chainIndex = 0;
        wsxscanning::JobImagePtr image;
    };
    using ImageCallback = std::function<void(wsxscanning::JobImagePtr)>;
    using FilterResultsMap = std::map<std::string, std::map<std::string, std::string>>;

    // The folder must exist; the job removes it when it goes.
    Job(const std::string& jobId, const std::string& jobFolder, std::shared_ptr<ImageIdSource> imageIds);
    ~Job() override;

    bool isJob() const override { return true; }

    // Starts delivering pages through `callback`.
    virtual void start(ImageCallback callback) = 0;
    // A new job of the same kind in `jobFolder`, holding copies of every image, already done.
    virtual std::shared_ptr<Job> clone(const std::string& jobId, const std::string& jobFolder) = 0;
    // Copies an image into a new chain of this job; returns the chain's index as text.
    virtual std::string cloneImage(const std::string& text);

    const std::string& getJobFolder() const { return m_JobFolder; }
    // <job folder>/<name>.img
    std::string getFileName(const std::string& name) const;

    void addImage(wsxscanning::JobImagePtr image);
    void addImage(const std::string& imageId, wsxscanning::JobImagePtr image);

    // An identifier containing "I_" as it stands; otherwise a chain index,
    // meaning the first image of that chain (-16 when out of range).
    std::string getImageId(const std::string& text) const;
    // -16 when the job holds no such image.
    std::shared_ptr<Node> getImageNode(const std::string& imageId) const;

    // The stored image, or with non-empty settings the scratch image processed afresh.
    wsxscanning::JobImagePtr getImage(const std::string& text,
                                      const std::shared_ptr<wsxcommunication::FilterSettings>& settings);
    // Runs the filters and stores the result as a new version of the image,
    // right after the processed one in its chain (later versions are removed).
    std::shared_ptr<wsxcommunication::ImageIDResult>
    processImage(const std::string& text, const std::shared_ptr<wsxcommunication::FilterSettings>& settings);

    std::string cloneImageTo(const std::string& text, Job& target);
    // Copies every image of every chain, in chain order and within a chain in
    // version order, each into a chain of its own in `target`; then `target` is done.
    void cloneJobTo(Job& target);

    std::size_t getChainCount() const;

    static bool isEmptyFilterSettings(const std::shared_ptr<wsxcommunication::FilterSettings>& settings);
    // The settings' filters run in their order over the image: the image that
    // comes out and each filter's results.
    static std::pair<std::shared_ptr<wsximaging::WsxImage>, FilterResultsMap>
    applyImageProcessing(const std::shared_ptr<wsximaging::WsxImage>& image,
                         const std::shared_ptr<wsxcommunication::FilterSettings>& settings);
    static std::shared_ptr<wsximaging::WsxImage> load(const std::string& path);
    // The stored version at `path`: the decoded page kept from the step that
    // wrote it when it is still that file, else the file read anew.
    static std::shared_ptr<wsximaging::WsxImage> loadVersion(const std::string& path);
    static wsxscanning::JobImagePtr save(const std::string& path, const wsxcommunication::ImageOutput& output,
                                         const std::shared_ptr<wsximaging::WsxImage>& image);

protected:
    std::shared_ptr<wsxcommunication::ImageIDResult>
    createImageIDResult(const std::string& imageId, const Node& node,
                        const FilterResultsMap* filterResults = nullptr) const;
    std::shared_ptr<wsxcommunication::ImageIDResult>
    processImageInternal(const std::string& imageId, const std::shared_ptr<Node>& node,
                         const std::shared_ptr<wsxcommunication::FilterSettings>& settings);

    std::string m_JobFolder;
    const std::string m_ScratchName = "tmp";
    std::shared_ptr<ImageIdSource> m_ImageIds;

private:
    // `newId` goes right after `imageId` in the chain and every identifier
    // after it leaves the chain and the table (returned, for their files to
    // be removed outside the lock); a chain without `imageId` stays as it is.
    // The images lock is held.
    std::vector<std::string> updateImageChain(std::list<std::string>& chain, const std::string& imageId,
                                              const std::string& newId);
    std::string getImageIdLocked(const std::string& text) const;
    std::shared_ptr<Node> getImageNodeLocked(const std::string& imageId) const;

    mutable std::mutex m_ImagesMutex; // guards the chains and the table
    std::vector<std::shared_ptr<std::list<std::string>>> m_ImageChains;
    std::map<std::string, std::shared_ptr<Node>> m_ImageTable;
};
