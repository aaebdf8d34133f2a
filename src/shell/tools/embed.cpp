// Build-time generator of the shell's embedded data.
//
//   vorn_embed assets <folder> <out.cpp> <namespace> <function>
//       Every file under <folder>, compressed with brotli (quality 11), in a table sorted by
//       path, with the SHA-256 hash of each ".js" file; defines
//       `const vorn::shell::AssetTable& <namespace>::<function>()`.
//   vorn_embed icon <image.png> <out.cpp> <width> <height>
//       The image as straight RGBA bytes: vorn::shell::generated::window_icon_rgba and its size.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "vorn/base/text.hpp"

namespace fs = std::filesystem;

namespace {

using vorn::shell::GErrorRef;
using vorn::shell::GRef;

struct File {
    std::string path;  // "/" + relative path with "/" separators
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> stored;
};

[[noreturn]] void die(const std::string& text) {
    std::cerr << "vorn_embed: " << text << "\n";
    std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) die("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               in.size(), in.data(), &size, out.data())) {
        die("brotli compression failed");
    }
    out.resize(size);
    // Check the round trip before the data goes into the program.
    std::vector<std::uint8_t> back(in.size() + 1);
    std::size_t back_size = back.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &back_size, back.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != in.size() || !std::equal(in.begin(), in.end(), back.begin())) {
        die("brotli round trip failed");
    }
    return out;
}

std::string sha256_base64(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    unsigned char b64[64] = {};
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

// A C++ string literal; every byte outside a safe set as a three-digit octal escape.
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '_' || c == '-' || c == '@' || c == '+' || c == '=' ||
            c == ' ') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        char buf[8];
        std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
        out << buf;
    }
    out << "\n";
}

void write_if_changed(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + path);
}

int embed_assets(const fs::path& root, const std::string& out_path, const std::string& ns,
                 const std::string& function) {
    if (!fs::is_directory(root)) die("not a folder: " + root.string());
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        File f;
        f.path = "/" + fs::relative(e.path(), root).generic_string();
        f.bytes = read_file(e.path());
        f.stored = compress(f.bytes);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    if (std::none_of(files.begin(), files.end(),
                     [](const File& f) { return f.path == "/index.html"; })) {
        die(root.string() + " has no index.html");
    }

    std::vector<const File*> scripts;
    for (const File& f : files) {
        if (f.path.size() > 3 && f.path.ends_with(".js")) scripts.push_back(&f);
    }
    std::stable_sort(scripts.begin(), scripts.end(), [](const File* a, const File* b) {
        return vorn::base::to_ascii_lower(a->path) < vorn::base::to_ascii_lower(b->path);
    });

    std::ostringstream out;
    out << "// Generated by vorn_embed from " << root.generic_string() << ". Do not edit.\n";
    out << "#include <cstdint>\n\n#include \"vorn/shell/asset_table.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << ": " << files[i].bytes.size() << " bytes, "
            << files[i].stored.size() << " stored\n";
        out << "const std::uint8_t stored_" << i << "[] = {";
        write_bytes(out, files[i].stored);
        out << "};\n\n";
    }
    out << "const vorn::shell::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << literal(files[i].path) << ", stored_" << i << ", sizeof stored_" << i
            << ", " << files[i].bytes.size() << "u},\n";
    }
    out << "};\n\n";
    if (!scripts.empty()) {
        out << "const vorn::shell::ScriptHash script_hashes[] = {\n";
        for (const File* f : scripts) {
            out << "    {" << literal(f->path) << ", "
                << literal("'sha256-" + sha256_base64(f->bytes) + "'") << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\nnamespace " << ns << " {\n\n";
    out << "const vorn::shell::AssetTable& " << function << "() {\n";
    out << "    static const vorn::shell::AssetTable table{std::span<const "
           "vorn::shell::AssetEntry>(entries), "
        << (scripts.empty() ? "std::span<const vorn::shell::ScriptHash>()"
                            : "std::span<const vorn::shell::ScriptHash>(script_hashes)")
        << "};\n    return table;\n}\n\n}  // namespace " << ns << "\n";
    write_if_changed(out_path, out.str());
    return 0;
}

int embed_icon(const std::string& png, const std::string& out_path, int width, int height) {
    GError* raw_error = nullptr;
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(png.c_str(), &raw_error));
    const GErrorRef error(raw_error);
    if (!pixbuf) {
        std::string text = error ? error->message : "unknown error";
        die("cannot read " + png + ": " + text);
    }
    if (gdk_pixbuf_get_width(pixbuf.get()) != width ||
        gdk_pixbuf_get_height(pixbuf.get()) != height) {
        die(png + " is not " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
        pixbuf.reset(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    }
    if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
        die(png + ": unexpected pixel format");
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        rgba.insert(rgba.end(), row, row + width * 4);
    }

    std::ostringstream out;
    out << "// Generated by vorn_embed from " << fs::path(png).filename().string()
        << ". Do not edit.\n#include <cstdint>\n\nnamespace vorn::shell::generated {\n\n";
    out << "extern const std::uint8_t window_icon_rgba[] = {";
    write_bytes(out, rgba);
    out << "};\nextern const std::uint32_t window_icon_width = " << width << ";\n";
    out << "extern const std::uint32_t window_icon_height = " << height << ";\n\n";
    out << "}  // namespace vorn::shell::generated\n";
    write_if_changed(out_path, out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "assets") {
        return embed_assets(args[1], args[2], args[3], args[4]);
    }
    if (args.size() == 5 && args[0] == "icon") {
        return embed_icon(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
    }
    std::cerr << "usage: vorn_embed assets <folder> <out.cpp> <namespace> <function>\n"
                 "       vorn_embed icon <image.png> <out.cpp> <width> <height>\n";
    return 2;
}
