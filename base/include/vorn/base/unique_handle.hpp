#pragma once
// Owners of C library handles (curl handles and header lists, OpenSSL objects, GObject
// references): `UniqueHandle<T, free_fn>` is a move-only pointer that calls `free_fn` on its
// handle when it goes away, so no manual free sits on any return path.
//
//     using CurlList = UniqueHandle<curl_slist, curl_slist_free_all>;
//     using X509Ref = UniqueHandle<X509, X509_free>;
//     template <class T> using GRef = UniqueHandle<T, g_object_unref>;
#include <memory>

namespace vorn::base {

template <auto FreeFn>
struct FreeWith {
    template <class T>
    void operator()(T* handle) const noexcept {
        if (handle) FreeFn(handle);
    }
};

template <class T, auto FreeFn>
using UniqueHandle = std::unique_ptr<T, FreeWith<FreeFn>>;

}  // namespace vorn::base
