#pragma once
// Owners of GLib and GObject references: each gives its reference back when it goes away, so no
// manual unref or free sits on any path.
#include <glib-object.h>
#include <glib.h>

#include "vorn/client/unique_handle.hpp"

namespace vorn::shell {

// A reference to any GObject (a web context, settings, a stream, a JavaScript value, ...).
template <class T>
using GRef = client::UniqueHandle<T, g_object_unref>;

using GBytesRef = client::UniqueHandle<GBytes, g_bytes_unref>;
using GErrorRef = client::UniqueHandle<GError, g_error_free>;
// A text that GLib allocated for the caller.
using GText = client::UniqueHandle<gchar, g_free>;

}  // namespace vorn::shell
