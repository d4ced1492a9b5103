// The Win32 side of the platform layer, run under Wine: UTF-16 names, the
// system's own error words, the port list from the registry and the serial
// device's refusals.

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/output_file.h"
#include "platform/port_candidates.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using testsupport::TempDir;

// The UTF-8 form of a path of the temporary folder.
std::string Utf8(const TempDir& dir, const std::string& name) {
    const std::u8string root = dir.Root().u8string();
    return std::string(root.begin(), root.end()) + "\\" + name;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class UnicodeNames : public ::testing::TestWithParam<const char*> {};

TEST_P(UnicodeNames, AreWrittenReadListedAndKnownByKind) {
    const TempDir dir;
    const std::string path = Utf8(dir, GetParam());
    ASSERT_FALSE(platform::WriteFileAtomically(path, Bytes("first")));
    ASSERT_FALSE(platform::WriteFileAtomically(path, Bytes("second, longer")));

    const platform::FileContent content = platform::ReadWholeFile(path, 1024);
    EXPECT_FALSE(content.error) << platform::Describe(content.error);
    EXPECT_EQ(content.bytes, Bytes("second, longer"));
    EXPECT_EQ(platform::KindOf(path), platform::PathKind::File);
    const platform::FolderListing listing = platform::FilesBelow(Utf8(dir, ""));
    // The replaced file and no temporary one beside it.
    EXPECT_EQ(listing.files, std::vector<std::string>{path});
    EXPECT_TRUE(listing.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodeNames, ::testing::Values("Ключ.pt3", "音楽.ym", "plain.ayr"));

TEST(FileErrors, AreTheSystemsWordsAndKinds) {
    const TempDir dir;
    const platform::FileContent missing = platform::ReadWholeFile(Utf8(dir, "missing.pt3"), 1024);
    EXPECT_EQ(missing.error.kind, platform::FileError::Kind::System);
    EXPECT_EQ(missing.error.code, ERROR_FILE_NOT_FOUND);
    // Windows says "The system cannot find the file specified", Wine "File
    // not found": whichever the system says, with no full stop.
    EXPECT_EQ(platform::Describe(missing.error), platform::SysErrorMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::Describe(missing.error).empty());
    EXPECT_NE(platform::Describe(missing.error).back(), '.');

    const platform::FileContent folder = platform::ReadWholeFile(Utf8(dir, ""), 1024);
    EXPECT_TRUE(platform::IsFolder(folder.error));
    EXPECT_EQ(platform::KindOf(Utf8(dir, "")), platform::PathKind::Folder);

    // A device name opens a device, never a file.
    EXPECT_EQ(platform::ReadWholeFile("NUL", 1024).error.kind, platform::FileError::Kind::NotRegular);

    dir.Write("big.ym", std::string(2048, 'x'));
    const platform::FileContent big = platform::ReadWholeFile(Utf8(dir, "big.ym"), 1024);
    EXPECT_EQ(big.error.kind, platform::FileError::Kind::TooLarge);
    EXPECT_TRUE(big.bytes.empty());
}

TEST(OutputFiles, AppendAndRewriteInPlace) {
    const TempDir dir;
    const std::string path = Utf8(dir, "Запись.wav");
    platform::OutputFile out(path);
    ASSERT_TRUE(out.Ok()) << out.Error();
    EXPECT_TRUE(out.Write(Bytes("header....")));
    EXPECT_TRUE(out.Write(Bytes("data")));
    EXPECT_TRUE(out.WriteAt(6, Bytes("SIZE")));
    EXPECT_TRUE(out.Write(Bytes("!")));
    EXPECT_TRUE(out.Close()) << out.Error();
    EXPECT_EQ(platform::ReadWholeFile(path, 1024).bytes, Bytes("headerSIZEdata!"));

    const platform::OutputFile nowhere(Utf8(dir, "no-such-folder\\out.wav"));
    EXPECT_FALSE(nowhere.Ok());
    EXPECT_EQ(nowhere.Error().rfind("Cannot create ", 0), 0U) << nowhere.Error();
}

// Values the test adds under SERIALCOMM, as drivers do, and takes away again.
class SerialCommValues {
public:
    SerialCommValues() {
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                          REG_OPTION_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr);
    }
    ~SerialCommValues() {
        for (const std::wstring& name : added_) {
            ::RegDeleteValueW(key_, name.c_str());
        }
        ::RegCloseKey(key_);
    }
    SerialCommValues(const SerialCommValues&) = delete;
    SerialCommValues& operator=(const SerialCommValues&) = delete;

    bool Add(const std::wstring& device, const std::wstring& port) {
        added_.push_back(device);
        return ::RegSetValueExW(key_, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                                static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
    std::vector<std::wstring> added_;
};

TEST(PortCandidates, AreTheSerialCommPortsInRisingOrderWithTheDeviceNamespaceFromTen) {
    SerialCommValues values;
    ASSERT_TRUE(values.Add(L"\\Device\\PyxtonTest12", L"COM12"));
    ASSERT_TRUE(values.Add(L"\\Device\\PyxtonTest3", L"COM3"));
    ASSERT_TRUE(values.Add(L"\\Device\\PyxtonTest200", L"COM200"));
    ASSERT_TRUE(values.Add(L"\\Device\\PyxtonModem", L"MODEM1"));

    const std::vector<std::string> found = platform::ListSerialPortCandidates();
    std::vector<std::string> ours;
    std::copy_if(found.begin(), found.end(), std::back_inserter(ours), [](const std::string& name) {
        return name == "COM3" || name == "\\\\.\\COM12" || name == "\\\\.\\COM200" || name == "MODEM1";
    });
    EXPECT_EQ(ours, (std::vector<std::string>{"COM3", "\\\\.\\COM12", "\\\\.\\COM200"}));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(a.find("COM") + 3)) < std::stoi(b.substr(b.find("COM") + 3));
    }));
}

TEST(SerialDevices, ThatCannotBeOpenedLeaveTheSystemsCode) {
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"COM249", ERROR_FILE_NOT_FOUND},
        // Opens, but has no line settings: no serial port.
        {"NUL", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SetLastError(0);
        EXPECT_EQ(platform::OpenSerialDevice(c.name), nullptr);
        EXPECT_EQ(platform::GetLastError(), c.code);
        EXPECT_FALSE(platform::SysErrorMessage(platform::GetLastError()).empty());
    }
}

TEST(StopSignals, StaySetUntilReset) {
    platform::StopSignal stop;
    EXPECT_FALSE(stop.IsSet());
    stop.Set();
    EXPECT_TRUE(stop.IsSet());
    EXPECT_EQ(::WaitForSingleObject(stop.NativeHandle(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(stop.IsSet()) << "a wait took the signal";
    stop.Reset();
    EXPECT_FALSE(stop.IsSet());
}

} // namespace
