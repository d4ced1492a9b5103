#include "tunes/modules/module_image.h"

#include "tunes/byte_reader.h"

#include <algorithm>

namespace tunes {
namespace {

// The players address the module with 16-bit offsets: nothing past this is
// part of it.
constexpr std::size_t kAddressSpace = 0x10000;

std::string Outside(std::string_view what, std::size_t at, std::size_t size) {
    return std::string(what) + " lies outside the file (offset " + std::to_string(at) + " of " +
           std::to_string(size) + " bytes)";
}

} // namespace

ModuleImage::ModuleImage(Bytes bytes, std::uint16_t base)
    : bytes_(bytes.first(std::min(bytes.size(), kAddressSpace - base))), base_(base) {}

std::uint8_t ModuleImage::Byte(std::size_t at, std::string_view what) const {
    if (at >= bytes_.size()) {
        throw BadModule{Outside(what, at, bytes_.size())};
    }
    return bytes_[at];
}

std::uint16_t ModuleImage::Word(std::size_t at, std::string_view what) const {
    const auto low = Byte(at, what);
    return static_cast<std::uint16_t>(low | Byte(at + 1, what) << 8);
}

std::uint8_t ModuleImage::TableByte(std::size_t table, std::size_t at, std::string_view what) const {
    if (table >= bytes_.size()) {
        throw BadModule{Outside(what, table, bytes_.size())};
    }
    return TableByte(at);
}

std::uint8_t ModuleImage::TableByte(std::size_t at) const {
    if (at >= bytes_.size()) {
        tableCut_ = true;
        return 0;
    }
    return bytes_[at];
}

std::string ModuleImage::Text(std::size_t at, std::size_t length) const {
    if (at >= bytes_.size()) {
        return {};
    }
    const auto field = bytes_.subspan(at, std::min(length, bytes_.size() - at));
    return CleanText(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
}

bool ModuleImage::HasText(std::size_t at, std::string_view text) const {
    return HasTextAt(bytes_, at, text);
}

std::uint8_t ModuleImage::AddressByte(std::uint16_t address, std::string_view what) const {
    if (!HoldsAddress(address)) {
        throw BadModule{std::string(what) + " lies outside the file (address " + std::to_string(address) +
                        ", the module spans " + std::to_string(base_) + " to " +
                        std::to_string(base_ + bytes_.size() - 1) + ")"};
    }
    return bytes_[Offset(address)];
}

std::uint16_t ModuleImage::AddressWord(std::uint16_t address, std::string_view what) const {
    const auto low = AddressByte(address, what);
    return static_cast<std::uint16_t>(low | AddressByte(static_cast<std::uint16_t>(address + 1), what) << 8);
}

} // namespace tunes
