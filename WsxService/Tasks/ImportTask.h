// The job that imports a document the web application already holds: a data
// URL is decoded into the job's imported file and, when asked, split into
// pages stored as TIFF files.
#pragma once

#include "WsxService/Tasks/DataUrlDecoder.h"
#include "WsxService/Tasks/Job.h"

#include <atomic>
#include <functional>
#include <string>

class ImportTask : public Job
{
public:
    // Where the document comes from: hands the data URL's text, piece by
    // piece, to the decoder and returns whether page splitting was asked for.
    using Source = std::function<bool(DataUrlDecoder& decoder)>;

    ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds,
               Source source);
    // A job for a clone: no data and no page splitting.
    ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds);

    // A source over a data URL held as text, for callers that have one.
    static Source textSource(std::string dataUrl, bool pageSplitting);

    // Decodes the source's data URL into the imported file; with page
    // splitting, returns once every page has been delivered through `callback`.
    // A failure before the file is complete removes it and is thrown.
    void start(ImageCallback callback) override;
    std::shared_ptr<Job> clone(const std::string& jobId, const std::string& jobFolder) override;
    // Splitting stops before its next page.
    void abandon() override { m_Abandoned = true; }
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
    void splitImages(const std::string& jobFolder, const std::string& importedFilePath, ImageCallback callback);
    bool stopRequested() const;

    // Released once the imported file is written: the job keeps no copy of the document.
    Source m_Source;
    std::string m_ImportedFilePath;
    std::string m_ContentType;
    bool m_PageSplitting = false;
    std::atomic<bool> m_Imported{false};
    std::atomic<bool> m_Abandoned{false};
};
