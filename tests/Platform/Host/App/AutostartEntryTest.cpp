/*
 * Tests for updating the desktop autostart entry. When the entry is missing, it is created from a
 * template. When it exists, only the Exec line of its "[Desktop Entry]" group is set to the quoted
 * executable path.
 */
#include "Platform/Host/App/AutostartEntry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using platform::updateAutostartEntry;

TEST(AutostartEntryTest, MissingEntryIsCopiedFromTheTemplateWithItsExecLine)
{
    TempDir dir;
    writeFile(dir.file("template.desktop"), "[Desktop Entry]\nType=Application\nExec=wsx\nName=Agent\n");
    const std::string entry = dir.file("autostart/lumacore.wsx.desktop");
    // The entry lies in a subfolder that the test never creates.
    updateAutostartEntry(dir.file("template.desktop"), entry, "/opt/wsx.app/Contents/MacOS/wsx");
    EXPECT_EQ(readFile(entry),
              "[Desktop Entry]\nType=Application\nExec=\"/opt/wsx.app/Contents/MacOS/wsx\"\nName=Agent\n");
}

TEST(AutostartEntryTest, ExistingEntryKeepsItsOtherLines)
{
    TempDir dir;
    writeFile(dir.file("template.desktop"), "[Desktop Entry]\nExec=from-template\n");
    const std::string entry = dir.file("e.desktop");
    writeFile(entry, "# mine\n[Desktop Entry]\nName=Custom\nExec=/old/path/wsx --x\nX-Mine=1\n"
                     "[Desktop Action other]\nExec=keep me\n");
    updateAutostartEntry(dir.file("template.desktop"), entry, "/new/wsx");
    // The comment, the other keys and the Exec line of another group stay as they were.
    EXPECT_EQ(readFile(entry), "# mine\n[Desktop Entry]\nName=Custom\nExec=\"/new/wsx\"\nX-Mine=1\n"
                               "[Desktop Action other]\nExec=keep me\n");

    // An entry without Exec gets one; an entry without the group is left alone.
    writeFile(entry, "[Desktop Entry]\nName=A\n");
    // An empty template path is enough when the entry exists; the missing Exec goes right after
    // the group header.
    updateAutostartEntry("", entry, "/new/wsx");
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nExec=\"/new/wsx\"\nName=A\n");
    writeFile(entry, "not a desktop file\n");
    updateAutostartEntry("", entry, "/new/wsx");
    EXPECT_EQ(readFile(entry), "not a desktop file\n");
}

TEST(AutostartEntryTest, ExecValueIsQuotedAndEscaped)
{
    EXPECT_EQ(platform::quoteExecValue("/home/a b/wsx"), "\"/home/a b/wsx\"");
    // A quote, dollar, backtick or backslash gets two backslashes before it, and `%` is doubled.
    EXPECT_EQ(platform::quoteExecValue("/x/\"$`\\%/wsx"), "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%/wsx\"");
}
