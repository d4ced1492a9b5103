#pragma once

#include <memory>
#include <utility>

namespace pyxton {

// A widget, layout, timer or helper for Qt to own: the parent it is given,
// or the layout it is put in, deletes it. Made through unique_ptr so that
// nothing leaks if its constructor throws.
template <typename T, typename... Args> T* QtOwned(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

} // namespace pyxton
