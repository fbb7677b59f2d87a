// SHA-256 of the raw-image library: the published FIPS 180-4 vectors, the
// padded stream, and Python's hashlib over random messages.
#include "Imvora/DataSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using imvora::array;
using imvora::DataSource;
using imvora::subarray;

namespace
{
std::string hexDigest(std::vector<std::uint8_t> message)
{
    subarray<std::uint8_t> view(message.data(), static_cast<int>(message.size()));
    DataSource source(view, static_cast<std::uint32_t>(message.size()));
    const array<std::uint32_t> digest = source.sha256();
    std::string hex;
    char word[9];
    for (std::uint32_t v : digest)
    {
        std::snprintf(word, sizeof word, "%08x", v);
        hex += word;
    }
    return hex;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string run(const std::string& command)
{
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    return output;
}
} // namespace

TEST(DataSource, PublishedVectors)
{
    EXPECT_EQ(hexDigest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexDigest(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexDigest(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hexDigest(std::vector<std::uint8_t>(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DataSource, PaddedStream)
{
    struct Case
    {
        std::uint32_t length;
        std::uint64_t blocks;
    };
    for (const Case c : {Case{0, 1}, Case{55, 1}, Case{56, 2}, Case{63, 2}, Case{64, 2}, Case{119, 2}, Case{120, 3}})
    {
        std::vector<std::uint8_t> message(c.length, 0x11);
        subarray<std::uint8_t> view(message.data(), static_cast<int>(message.size()));
        DataSource source(view, c.length);
        EXPECT_EQ(source.blockCount(), c.blocks) << c.length;
        std::vector<std::uint8_t> stream;
        for (std::uint64_t k = 0; k < source.paddedLength(); ++k)
            stream.push_back(source.readByte());
        ASSERT_EQ(stream.size() % 64, 0u);
        for (std::uint32_t k = 0; k < c.length; ++k)
        {
            ASSERT_EQ(stream[k], 0x11);
        }
        EXPECT_EQ(stream[c.length], 0x80) << c.length;
        for (std::size_t k = c.length + 1; k + 8 < stream.size(); ++k)
        {
            ASSERT_EQ(stream[k], 0) << c.length;
        }
        std::uint64_t bits = 0;
        for (std::size_t k = stream.size() - 8; k < stream.size(); ++k)
            bits = (bits << 8) | stream[k];
        EXPECT_EQ(bits, 8ull * c.length);
        // At the end the stream gives 0 and stays there.
        const auto end = source.position();
        EXPECT_EQ(source.readByte(), 0);
        EXPECT_EQ(source.position(), end);
    }
    // A digest starts again from the beginning.
    std::vector<std::uint8_t> message = bytesOf("repeat me");
    subarray<std::uint8_t> view(message.data(), static_cast<int>(message.size()));
    DataSource source(view, static_cast<std::uint32_t>(message.size()));
    source.readDword();
    const array<std::uint32_t> first = source.sha256();
    const array<std::uint32_t> second = source.sha256();
    ASSERT_EQ(first.count(), 8);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(first[k], second[k]);
    }
}

TEST(DataSource, AgreesWithHashlibOnRandomMessages)
{
    TempDir dir;
    std::mt19937 random(20261213);
    std::map<std::string, std::vector<std::uint8_t>> messages;
    for (int length = 0; length <= 200; ++length)
    {
        std::vector<std::uint8_t> m(static_cast<std::size_t>(length));
        for (auto& b : m)
            b = static_cast<std::uint8_t>(random());
        messages["m" + std::to_string(length)] = m;
    }
    std::vector<std::uint8_t> large(1 << 20);
    for (auto& b : large)
        b = static_cast<std::uint8_t>(random());
    messages["large"] = large;
    for (const auto& entry : messages)
        writeFile(dir.file(entry.first), std::string(entry.second.begin(), entry.second.end()));

    const std::string script = "import hashlib,os,sys\n"
                               "d=sys.argv[1]\n"
                               "for n in sorted(os.listdir(d)):\n"
                               "    print(n, hashlib.sha256(open(os.path.join(d,n),'rb').read()).hexdigest())\n";
    writeFile(dir.file("hash.py"), script);
    const std::string output = run("python3 " + dir.file("hash.py") + " " + dir.path());

    std::istringstream lines(output);
    std::string name, digest;
    int compared = 0;
    while (lines >> name >> digest)
    {
        if (name == "hash.py")
            continue;
        ASSERT_TRUE(messages.count(name)) << name;
        EXPECT_EQ(hexDigest(messages[name]), digest) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 202);
}
