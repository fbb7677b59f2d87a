// One plain ZXing read of a grey picture, the reference the barcode filter is
// measured against: ZXing::ReadBarcodes with tryHarder and tryRotate and
// otherwise ZXing's defaults (every format, reduced copies of large
// pictures). ZXing 1.4 aborts the process (a failed assertion) when it meets
// one linear symbol on two of its reduced copies, so the read runs in a
// child process; when the child dies that way, the same read without the
// reduced copies stands in for it.
#pragma once

#include <ZXing/ReadBarcode.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{
struct PlainRead
{
    std::vector<std::pair<std::string, std::string>> symbols; // ZXing format name, text
    bool reduced = true;                                      // false: ZXing aborted on its reduced copies
};

namespace detail
{
// Runs the read in a child; false when the child did not finish normally.
inline bool readInChild(const ZXing::ImageView& view, bool reduced, PlainRead& out)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        close(fds[0]);
        // ZXing's failed assertion is expected here: keep it off the log.
        if (FILE* devNull = std::fopen("/dev/null", "w"))
            dup2(fileno(devNull), STDERR_FILENO);
        ZXing::DecodeHints hints;
        hints.setTryHarder(true);
        hints.setTryRotate(true);
        hints.setTryDownscale(reduced);
        std::string text;
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints))
            if (result.isValid())
                text += std::string(ZXing::ToString(result.format())) + '\t' + result.text() + '\n';
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0)
        {
            const ssize_t written = write(fds[1], data, left);
            if (written <= 0)
                _exit(3);
            data += written, left -= std::size_t(written);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    out.symbols.clear();
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find('\n', start), tab = text.find('\t', start);
        out.symbols.emplace_back(text.substr(start, tab - start), text.substr(tab + 1, end - tab - 1));
        start = end + 1;
    }
    return true;
}
} // namespace detail

/// The plain read of `width` x `height` grey pixels, rows `rowStride` apart.
inline PlainRead plainZxingRead(const std::uint8_t* pixels, int width, int height, int rowStride)
{
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, rowStride);
    PlainRead read;
    if (detail::readInChild(view, true, read))
        return read;
    read.reduced = false;
    if (!detail::readInChild(view, false, read))
        throw std::runtime_error("ZXing's plain read failed even without reduced copies");
    return read;
}
} // namespace testsupport
