// libsane-wsxfake.so.1: a SANE backend for the scanner tests, loaded by
// SANE's dll backend (dll.conf "wsxfake", the library's folder on
// LD_LIBRARY_PATH) inside the agent's SANE helper. It offers one small grey
// flatbed, "wsxfake:0", and misbehaves as wsxfake.conf in SANE_CONFIG_DIR
// says, read afresh by every sane_init. Built a few times more under other
// names (WSX_FAKE_NAME: wsxfake1 ... wsxfake8, each with its own .conf and
// device "Fake wsxfake1" ...), for tests that need several backends.
//
//   list  normal | hang | crash      sane_get_devices
//   listdelay <ms>                   sane_get_devices answers after this long
//   open  normal | hang | crash      sane_open
//   set   normal | hang | crash      setting an option
//   read  normal | hang | crash | spin | nodocs | overlong
//                                    sane_read: spin answers GOOD with no
//                                    data for ever, nodocs NO_DOCS, overlong
//                                    eight rows more than announced
//   layout gray8 | gray16 | padded   the page's rows: 8-bit samples, 16-bit
//                                    samples (the high byte the grey), or
//                                    8-bit samples and 5 bytes of padding
//   print 0 | 1                      sane_init, sane_get_devices and sane_open
//                                    write a line to standard output, as some
//                                    backends do
//   leak  0 | 1                      each sane_get_devices leaks a descriptor
//                                    and writes its number to leaks.log
//   count 0 | 1                      each sane_get_devices adds a line to
//                                    lists.log (before it misbehaves)
//
// A page is 64 x 48 grey pixels, a gradient: pixel x is x * 4.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#ifndef WSX_FAKE_NAME
#define WSX_FAKE_NAME wsxfake
#endif
// The backend's entry points are named after it: sane_<name>_init ...
#define FAKE_JOIN(prefix, name, suffix) prefix##name##suffix
#define FAKE_EXPAND(prefix, name, suffix) FAKE_JOIN(prefix, name, suffix)
#define FAKE_ENTRY(operation) FAKE_EXPAND(sane_, WSX_FAKE_NAME, _##operation)
#define FAKE_QUOTE(text) #text
#define FAKE_TEXT(text) FAKE_QUOTE(text)

namespace
{
constexpr const char* kName = FAKE_TEXT(WSX_FAKE_NAME);
constexpr SANE_Int kWidth = 64;
constexpr SANE_Int kHeight = 48;

std::map<std::string, std::string> g_config;
SANE_Device g_device{"0", "Fake", kName, "flatbed scanner"};
const SANE_Device* g_list[] = {&g_device, nullptr};
SANE_Int g_resolution = 75;
SANE_Word g_resolutions[] = {2, 75, 150};
SANE_Option_Descriptor g_options[2];
SANE_Int g_sent = 0;
bool g_scanning = false;
int g_handle = 0;

// The folder of SANE's search path that holds <name>.conf (discovery puts
// a private folder of its own in front of the test's).
std::string folder()
{
    const char* dir = std::getenv("SANE_CONFIG_DIR");
    const std::string path = dir ? dir : ".";
    std::string first;
    std::size_t start = 0;
    while (start <= path.size())
    {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, colon - start);
        start = colon + 1;
        if (candidate.empty())
            continue;
        if (first.empty())
            first = candidate;
        if (std::ifstream(candidate + "/" + kName + ".conf"))
            return candidate;
    }
    return first.empty() ? "." : first;
}

const std::string& mode(const std::string& key)
{
    static const std::string normal = "normal";
    auto found = g_config.find(key);
    return found == g_config.end() ? normal : found->second;
}

SANE_Int bytesPerLine()
{
    const std::string& layout = mode("layout");
    return layout == "gray16" ? kWidth * 2 : (layout == "padded" ? kWidth + 5 : kWidth);
}

// Byte `at` of the page data as the layout lays it out.
SANE_Byte pageByte(SANE_Int at)
{
    const SANE_Int inRow = at % bytesPerLine();
    if (mode("layout") == "gray16") // host byte order: the low byte first here
        return inRow % 2 == 0 ? 0x55 : static_cast<SANE_Byte>((inRow / 2) * 4);
    return inRow < kWidth ? static_cast<SANE_Byte>(inRow * 4) : 0xEE;
}

void chatter(const char* where)
{
    if (mode("print") == "1")
    {
        std::printf("%s: %s says hello on standard output\n", kName, where);
        std::fflush(stdout);
    }
}

void misbehave(const std::string& key)
{
    const std::string& how = mode(key);
    if (how == "hang")
        for (;;)
            pause();
    if (how == "crash")
        std::abort();
}
} // namespace

extern "C"
{
    SANE_Status FAKE_ENTRY(init)(SANE_Int* version, SANE_Auth_Callback)
    {
        if (version)
            *version = SANE_VERSION_CODE(1, 0, 0);
        g_config.clear();
        std::ifstream in(folder() + "/" + kName + ".conf");
        std::string key, value;
        while (in >> key >> value)
            g_config[key] = value;

        g_options[0] = SANE_Option_Descriptor{SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                                              SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                                              SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {nullptr}};
        g_options[1] = SANE_Option_Descriptor{SANE_NAME_SCAN_RESOLUTION,
                                              SANE_TITLE_SCAN_RESOLUTION,
                                              SANE_DESC_SCAN_RESOLUTION,
                                              SANE_TYPE_INT,
                                              SANE_UNIT_DPI,
                                              sizeof(SANE_Word),
                                              SANE_CAP_SOFT_DETECT | SANE_CAP_SOFT_SELECT,
                                              SANE_CONSTRAINT_WORD_LIST,
                                              {nullptr}};
        g_options[1].constraint.word_list = g_resolutions;
        chatter("sane_init");
        return SANE_STATUS_GOOD;
    }

    void FAKE_ENTRY(exit)() {}

    SANE_Status FAKE_ENTRY(get_devices)(const SANE_Device*** list, SANE_Bool)
    {
        if (mode("count") == "1")
            std::ofstream(folder() + "/lists.log", std::ios::app) << "list\n";
        misbehave("list");
        if (g_config.count("listdelay"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(g_config["listdelay"].c_str())));
        chatter("sane_get_devices");
        if (mode("leak") == "1")
        {
            const int fd = ::open("/dev/null", O_RDONLY); // never closed
            std::ofstream(folder() + "/leaks.log", std::ios::app) << fd << "\n";
        }
        *list = g_list;
        return SANE_STATUS_GOOD;
    }

    SANE_Status FAKE_ENTRY(open)(SANE_String_Const name, SANE_Handle* handle)
    {
        misbehave("open");
        chatter("sane_open");
        if (name && *name && std::strcmp(name, "0") != 0)
            return SANE_STATUS_INVAL;
        *handle = &g_handle;
        return SANE_STATUS_GOOD;
    }

    void FAKE_ENTRY(close)(SANE_Handle) {}

    const SANE_Option_Descriptor* FAKE_ENTRY(get_option_descriptor)(SANE_Handle, SANE_Int option)
    {
        return option >= 0 && option < 2 ? &g_options[option] : nullptr;
    }

    SANE_Status FAKE_ENTRY(control_option)(SANE_Handle, SANE_Int option, SANE_Action action, void* value,
                                           SANE_Int* info)
    {
        if (info)
            *info = 0;
        if (option < 0 || option > 1 || !value)
            return SANE_STATUS_INVAL;
        SANE_Word* word = static_cast<SANE_Word*>(value);
        if (action == SANE_ACTION_GET_VALUE)
        {
            *word = option == 0 ? 2 : g_resolution;
            return SANE_STATUS_GOOD;
        }
        if (action != SANE_ACTION_SET_VALUE || option != 1)
            return SANE_STATUS_INVAL;
        misbehave("set");
        g_resolution = *word == 150 ? 150 : 75;
        return SANE_STATUS_GOOD;
    }

    SANE_Status FAKE_ENTRY(get_parameters)(SANE_Handle, SANE_Parameters* parameters)
    {
        parameters->format = SANE_FRAME_GRAY;
        parameters->last_frame = SANE_TRUE;
        parameters->bytes_per_line = bytesPerLine();
        parameters->pixels_per_line = kWidth;
        parameters->lines = kHeight;
        parameters->depth = mode("layout") == "gray16" ? 16 : 8;
        return SANE_STATUS_GOOD;
    }

    SANE_Status FAKE_ENTRY(start)(SANE_Handle)
    {
        g_sent = 0;
        g_scanning = true;
        return SANE_STATUS_GOOD;
    }

    SANE_Status FAKE_ENTRY(read)(SANE_Handle, SANE_Byte* data, SANE_Int largest, SANE_Int* length)
    {
        *length = 0;
        const std::string& how = mode("read");
        if (how == "spin")
            return SANE_STATUS_GOOD;
        if (how == "nodocs")
            return SANE_STATUS_NO_DOCS;
        // The first rows come before any misbehaviour, as from a scanner that
        // stops half way down the page.
        if (g_sent >= bytesPerLine() * 8)
            misbehave("read");
        const SANE_Int total = bytesPerLine() * (kHeight + (how == "overlong" ? 8 : 0));
        if (!g_scanning || g_sent >= total)
            return SANE_STATUS_EOF;
        const SANE_Int count = std::min(std::min(largest, total - g_sent), bytesPerLine() * 8);
        for (SANE_Int i = 0; i < count; ++i)
            data[i] = pageByte(g_sent + i);
        g_sent += count;
        *length = count;
        return SANE_STATUS_GOOD;
    }

    void FAKE_ENTRY(cancel)(SANE_Handle)
    {
        g_scanning = false;
    }

    SANE_Status FAKE_ENTRY(set_io_mode)(SANE_Handle, SANE_Bool non_blocking)
    {
        return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
    }

    SANE_Status FAKE_ENTRY(get_select_fd)(SANE_Handle, SANE_Int*)
    {
        return SANE_STATUS_UNSUPPORTED;
    }
}
