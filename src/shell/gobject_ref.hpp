#pragma once
// Owners of GLib and GObject references: each gives its reference back when it goes away, so no
// manual unref or free sits on any path.
#include <glib-object.h>
#include <glib.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "vorn/base/unique_handle.hpp"

namespace vorn::shell {

// A reference to any GObject (a web context, settings, a stream, a JavaScript value, ...).
template <class T>
using GRef = base::UniqueHandle<T, g_object_unref>;

using GBytesRef = base::UniqueHandle<GBytes, g_bytes_unref>;
using GErrorRef = base::UniqueHandle<GError, g_error_free>;
// A text that GLib allocated for the caller.
using GText = base::UniqueHandle<gchar, g_free>;

// Bytes over `buffer` (a std::string, a std::vector of bytes, ...) without a copy: the bytes
// take the buffer over and free it with their last reference.
template <class Buffer>
GBytesRef bytes_owning(Buffer&& buffer) {
    using Owned = std::decay_t<Buffer>;
    auto owned = std::make_unique<Owned>(std::forward<Buffer>(buffer));
    const auto* data = owned->data();
    const std::size_t size = owned->size();
    return GBytesRef(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<Owned*>(p); }, owned.release()));
}

}  // namespace vorn::shell
