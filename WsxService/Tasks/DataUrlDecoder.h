// Decodes a data URL into a file while its text arrives piece by piece.
//
// The text up to the first "base64," is kept as the header (it names the
// media type); the base64 text after it is decoded four characters at a time
// (32 at a time where the processor can) and written out. Neither the text
// nor the decoded bytes are ever held whole, so an import costs a small fixed
// amount of memory whatever its size.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

class DataUrlDecoder
{
public:
    // The header is kept up to this many characters. A longer text without
    // "base64," in it is taken as base64 from its start.
    static constexpr std::size_t kMaxHeader = 4096;

    // Creates or truncates the file at `path`. Throws std::runtime_error
    // "Unable to write imported file" when it cannot be opened.
    explicit DataUrlDecoder(const std::string& path);
    DataUrlDecoder(const DataUrlDecoder&) = delete;
    DataUrlDecoder& operator=(const DataUrlDecoder&) = delete;

    // Takes the next piece of the data URL's text. Throws std::runtime_error
    // with the base64 conversion's texts for text that is no base64, and
    // "Unable to write imported file" when writing fails.
    void append(const char* text, std::size_t size);
    // Ends the text: checks its last group and closes the file.
    void finish();

    // The text before "base64," and the marker itself; "" for a text without
    // a marker, which is base64 from its start and names no media type.
    const std::string& header() const { return m_Header; }

private:
    void takeHeaderCharacter(char c);
    // The text kept so far had no marker: it is base64 too.
    void decodeHeaderAsBase64();
    void decodeBase64(const char* text, std::size_t size);
    void decodeCharacter(char c);
    void put(unsigned char byte);
    void flush();

    std::ofstream m_File;
    std::string m_Header;
    bool m_InBase64 = false;
    unsigned char m_Group[4] = {};
    int m_GroupSize = 0;
    int m_Padding = 0;    // '=' seen in the current group
    bool m_Ended = false; // a group with padding ended the base64 text
    // Decoded bytes not yet written.
    std::unique_ptr<unsigned char[]> m_Pending;
    std::size_t m_PendingSize = 0;
};
