// The error type of both deliverables: a negative code from the code table (or
// a platform code carried by a scanner error), optional details and the
// message built from them. The web API turns it into "Status" and
// "StatusMessage" of the reply.
#pragma once

#include "WsxImaging/ImagingApi.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace wsxcommunication
{
class Result;
}

class WSX_IMAGING_API WsxException : public std::exception
{
public:
    enum WsxErrorCode : std::int32_t
    {
        UnknownError = -1,
        SessionAlreadyOpen = -3,
        InvalidSession = -4,
        InvalidJob = -5,
        TagNotFound = -6,
        DriverNotLoaded = -7,
        TagTypeMismatch = -8,
        NoTagChoices = -9,
        ScanningInProgress = -10,
        InvalidFilename = -11,
        ScanningCanceled = -12,
        SessionTimedOut = -13,
        InvalidFileTypeOrCompression = -14,
        ErrorReadingFile = -15,
        ParameterOutOfRange = -16,
        TaskInProgress = -17,
        MetadataNotSaved = -19,
        InvalidTokenId = -20,
        PaperJam = -21,
        DoubleFeed = -22,
        OutOfPaper = -23,
        AccessDenied = -26,
        InvalidState = -28,
        SinglePageFileType = -29,
        InvalidArgument = -31,
        InvalidEncoding = -33,
        AuthenticationRequired = -34,
        InvalidOperation = -35,
        MethodObsolete = -36,
        InvalidFormat = -37,
        TagValueNotSupported = -38,
        BadImageFile = -39
    };

    explicit WsxException(WsxErrorCode code);
    WsxException(WsxErrorCode code, const std::string& details);
    ~WsxException() override = default;

    const char* what() const noexcept override;

    WsxErrorCode getErrorCode() const { return m_code; }
    const std::string& getDetails() const { return m_details; }
    const std::string& getMessage() const { return m_message; }

    // The table's text for `code` ("" when it has none), then " Details: " and
    // this error's details when there are any.
    std::string errorCode2Message(WsxErrorCode code) const;

    // Copies the code into the reply's "Status" and the message into its
    // "StatusMessage"; nothing else of the reply changes.
    void initResult(const std::shared_ptr<wsxcommunication::Result>& result) const;

    static const std::map<std::int32_t, std::string>& errorMessages();

private:
    void init();

    WsxErrorCode m_code;
    std::string m_details;
    std::string m_message;
};
