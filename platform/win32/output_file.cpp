#include "platform/output_file.h"

#include "platform/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

struct OutputFile::State {
    win32::UniqueHandle file;
    std::string path;
    std::string error;
    std::uint64_t end = 0; // where the next append goes

    bool Fail(const char* what) {
        error = std::string(what) + " " + path + ": " + SysErrorMessage(static_cast<int>(::GetLastError()));
        return false;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const DWORD chunk = bytes.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(bytes.size());
            // The offset goes with each write, so no file pointer is shared
            // between appends and rewrites.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
            DWORD put = 0;
            if (::WriteFile(file.Get(), bytes.data(), chunk, &put, &at) == 0) {
                return Fail("Cannot write");
            }
            if (put == 0) {
                ::SetLastError(ERROR_DISK_FULL);
                return Fail("Cannot write");
            }
            offset += put;
            bytes = bytes.subspan(put);
        }
        return true;
    }
};

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->file.Reset(::CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state_->file) {
        state_->Fail("Cannot create");
    }
}

OutputFile::~OutputFile() = default;

bool OutputFile::Ok() const {
    return state_->file && state_->error.empty();
}

const std::string& OutputFile::Error() const {
    return state_->error;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (!Ok()) {
        return false;
    }
    if (!state_->WriteAt(state_->end, bytes)) {
        return false;
    }
    state_->end += bytes.size();
    return true;
}

bool OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    return Ok() && state_->WriteAt(offset, bytes);
}

bool OutputFile::Close() {
    if (!state_->file) {
        return false;
    }
    if (::CloseHandle(state_->file.Release()) == 0) {
        return state_->Fail("Cannot finish");
    }
    return state_->error.empty();
}

} // namespace platform
