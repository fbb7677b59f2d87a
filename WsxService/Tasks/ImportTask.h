// The job that imports a document the web application already holds: a data
// URL is decoded into the job's imported file and, when asked, split into
// pages stored as TIFF files.
#pragma once

#include "WsxService/Tasks/Job.h"

#include <atomic>
#include <string>

class ImportTask : public Job
{
public:
    ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds,
               const std::string& dataUrl, bool pageSplitting);
    // A job for a clone: no data and no page splitting.
    ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds);

    // Decodes and stores the data URL; with page splitting, returns once every
    // page has been delivered through `callback`.
    void start(ImageCallback callback) override;
    std::shared_ptr<Job> clone(const std::string& jobId, const std::string& jobFolder) override;
    void abandon() override { m_Abandoned = true; }

    // Bytes of the base64 text after the first "base64," of the data URL.
    static std::vector<unsigned char> decode(const std::string& dataUrl);
    // The media type the data URL names: the text between its first ":" and
    // its first ";".
    static std::string getContentType(const std::string& dataUrl);
    // The media type to send the imported file with: the data URL's when it is
    // a valid "type/subtype" token, else "application/octet-stream".
    static std::string safeContentType(const std::string& contentType);

    // The imported file's path; -35 "No imported file yet." before it was written.
    std::string getImportedFilePath() const;
    std::string getImportedFileContentType() const;

private:
    void saveRawData(const std::string& path, const std::vector<unsigned char>& bytes);
    void splitImages(const std::string& jobFolder, const std::string& importedFilePath, ImageCallback callback);

    std::string m_DataUrl;
    std::string m_ImportedFilePath;
    std::string m_ContentType;
    bool m_PageSplitting = false;
    std::atomic<bool> m_Imported{false};
    std::atomic<bool> m_Abandoned{false};
};
