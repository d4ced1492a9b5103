#pragma once

// A folder of a test's (or a benchmark's) own under the system's temporary
// folder, gone with everything in it when its owner goes.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <type_traits>

namespace testsupport {

class TempDir {
public:
    // A name nobody has, made as mkdtemp makes it, in the standard library
    // alone so that the Windows build of the tests has it too.
    explicit TempDir(const std::string& prefix = "pyxton-test") {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::minstd_rand random(seed());
        std::uniform_int_distribution<std::size_t> letter(0, sizeof(kLetters) - 2);
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            std::string name = prefix + "-";
            for (int i = 0; i < 6; ++i) {
                name += kLetters[letter(random)];
            }
            std::error_code error;
            if (std::filesystem::create_directory(base / name, error)) {
                root_ = base / name;
                std::filesystem::permissions(root_, std::filesystem::perms::owner_all, error);
            } else if (error) {
                throw std::runtime_error("cannot make a folder in " + base.string() + ": " + error.message());
            }
        }
        if (root_.empty()) {
            throw std::runtime_error("cannot make a folder of a new name in " + base.string());
        }
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken its own rights away to see a write fail.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;

    [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
    [[nodiscard]] std::string Path(const std::string& name) const { return (root_ / name).string(); }

    // Writes text or bytes to name; a short write throws. Returns the path.
    std::string Write(const std::string& name, std::string_view text) const {
        return WriteRaw(name, text.data(), text.size());
    }
    template <typename Bytes>
    requires(!std::is_convertible_v<const Bytes&, std::string_view>) std::string
        Write(const std::string& name, const Bytes& bytes)
    const { return WriteRaw(name, bytes.data(), bytes.size()); }

    // Everything in it, folders included, as paths relative to it.
    [[nodiscard]] std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            names.insert(std::filesystem::relative(entry.path(), root_).string());
        }
        return names;
    }

private:
    std::string WriteRaw(const std::string& name, const void* data, std::size_t size) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
        return path;
    }

    std::filesystem::path root_;
};

} // namespace testsupport
