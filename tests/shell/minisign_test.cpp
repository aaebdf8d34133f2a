// Minisign keys and signatures as the updater checks them, against files made by the minisign
// tool at test time and edited copies of them.
#include "update/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.hpp"
#include "update_support.hpp"

using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {
namespace {

using fixtures::MinisignKey;
using test::base64;
using test::TempDir;
using test::unbase64;

// Splits on '\n' and keeps any '\r' inside the line. A trailing newline adds no empty last line,
// so "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the empty middle line and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Puts "\n" after every line, the last one included, so join(lines_of(t)) gives back t whenever t
// ends with a newline.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// A signature file with its second line's decoded bytes changed by `edit`.
template <class Edit>
std::string with_signature_bytes(const std::string& sig_text, Edit edit) {
    // lines.at(1) throws when the text has fewer than two lines. The bytes are decoded, edited and
    // encoded again, so the line stays valid Base64 and only its contents change.
    auto lines = lines_of(sig_text);
    std::string raw = unbase64(lines.at(1));
    edit(raw);
    lines[1] = base64(raw);
    return join(lines);
}

// The span points into s's own buffer, so it is valid only while s lives unchanged. verify_both
// uses it within a single call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys and signatures are made once per suite by the minisign tool. They are held through static
// pointers that are created in SetUpTestSuite and deleted in TearDownTestSuite.
class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        key_ = new MinisignKey();
        other_ = new MinisignKey();
        // The installer file must exist before any signing, since each sign call is given its
        // path. A second argument of true yields the legacy form, as the first test checks.
        test::write_file(file(), content());
        prehashed_ = new std::string(key_->sign(file(), false, "timestamp:1 file:installer"));
        legacy_ = new std::string(key_->sign(file(), true));
        other_sig_ = new std::string(other_->sign(file()));
    }
    static void TearDownTestSuite() {
        // Deletes in the reverse order of creation, with the temporary directory last.
        delete other_sig_;
        delete legacy_;
        delete prehashed_;
        delete other_;
        delete key_;
        delete dir_;
    }
    static std::string file() { return dir_->file("installer"); }
    static std::string content() {
        // The literal is split after "\x7f" because a hex escape would otherwise go on to absorb
        // the hex digits 'E' and 'F'. The text is 24 bytes, and the loop adds 5000 more (i*7
        // truncated to char, a NUL at i = 0), so content() is 5024 bytes.
        std::string s =
            "\x7f"
            "ELF pretend executable\n";
        for (int i = 0; i < 5000; ++i) s += static_cast<char>(i * 7);
        return s;
    }
    static minisign::PublicKey public_key(const MinisignKey& k) {
        // On a parse failure this records a test failure and returns an empty key, so the calling
        // test can go on and report its other checks.
        auto key = minisign::parse_public_key(k.public_file_text());
        EXPECT_TRUE(key.ok()) << key.error();
        return key.ok() ? *key : minisign::PublicKey{};
    }
    static minisign::Signature signature(const std::string& text) {
        auto sig = minisign::parse_signature(text);
        EXPECT_TRUE(sig.ok()) << sig.error();
        return sig.ok() ? *sig : minisign::Signature{};
    }
    // Verifies over the bytes and over an open file holding them: both must agree.
    static Result<Unit> verify_both(const minisign::PublicKey& key, const minisign::Signature& sig,
                                    const std::string& data) {
        auto in_memory = minisign::verify(key, sig, bytes_of(data));
        // The copy is written over the same path on every call. The 1 MiB cap (1 << 20) is far
        // above the 5024-byte content, so a legacy signature is never refused here for size.
        const std::string path = dir_->file("verify-copy");
        test::write_file(path, data);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto from_file = minisign::verify_file(key, sig, fd, 1 << 20);
        close(fd);
        // Errors are compared only when both checks fail, and the in-memory result is the one
        // returned.
        EXPECT_EQ(in_memory.ok(), from_file.ok());
        if (!in_memory.ok() && !from_file.ok()) {
            EXPECT_EQ(in_memory.error(), from_file.error());
        }
        return in_memory;
    }

    static TempDir* dir_;
    static MinisignKey* key_;
    static MinisignKey* other_;
    static std::string* prehashed_;
    static std::string* legacy_;
    static std::string* other_sig_;
};
TempDir* Minisign::dir_ = nullptr;
MinisignKey* Minisign::key_ = nullptr;
MinisignKey* Minisign::other_ = nullptr;
std::string* Minisign::prehashed_ = nullptr;
std::string* Minisign::legacy_ = nullptr;
std::string* Minisign::other_sig_ = nullptr;

TEST_F(Minisign, ReadsTheToolsFilesAndTheBuiltInKey) {
    auto sig = signature(*prehashed_);
    EXPECT_EQ(sig.algorithm, minisign::Algorithm::Prehashed);
    EXPECT_EQ(sig.trusted_comment, "timestamp:1 file:installer");
    EXPECT_EQ(signature(*legacy_).algorithm, minisign::Algorithm::Legacy);

    // The key id reads as the tool writes it into the public key's comment (which leaves out
    // leading zeros).
    const std::string pub = key_->public_file_text();
    const auto key = public_key(*key_);
    // The key id is printed as 16 hex digits. The tool's comment leaves out leading zeros, so they
    // are stripped before searching.
    std::string id = minisign::key_id_text(key.key_id);
    EXPECT_EQ(id.size(), 16u);
    id.erase(0, id.find_first_not_of('0'));
    EXPECT_NE(pub.find("minisign public key " + id + "\n"), std::string::npos) << pub;
    EXPECT_EQ(sig.key_id, key.key_id);

    auto same = minisign::parse_public_key_base64(key_->public_base64());
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->key, key.key);

    // The updater's built-in public key must parse in its Base64 form.
    auto built_in = minisign::parse_public_key_base64(built_in_constants().update_pubkey);
    ASSERT_TRUE(built_in.ok()) << built_in.error();
}

TEST_F(Minisign, AcceptsGoodSignaturesInBothForms) {
    const auto key = public_key(*key_);
    for (const std::string* text : {prehashed_, legacy_}) {
        auto r = verify_both(key, signature(*text), content());
        EXPECT_TRUE(r.ok()) << r.error();
        auto comment = minisign::verify_trusted_comment(key, signature(*text));
        EXPECT_TRUE(comment.ok()) << comment.error();
    }
    // Carriage returns before the line feeds, as a file edited elsewhere may have.
    std::string crlf;
    // lines_of leaves no '\r', so each line gets "\r\n" and the parser has to accept CRLF endings.
    for (const auto& l : lines_of(*prehashed_)) crlf += l + "\r\n";
    auto r = verify_both(key, signature(crlf), content());
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
    const auto key = public_key(*key_);
    const auto other_key = public_key(*other_);
    std::string tampered = content();
    // XOR with 0x01 flips the lowest bit of byte 100. The other two inputs add one byte or drop
    // the last one.
    tampered[100] ^= 0x01;
    std::string longer = content() + "x";
    std::string shorter = content().substr(0, content().size() - 1);

    std::vector<std::string> lines = lines_of(*prehashed_);
    // Index 2 is the trusted comment line and index 3 the global signature line.
    lines[2] = "trusted comment: timestamp:1 file:something-else";
    const std::string edited_comment = join(lines);
    // The global signature of another signature file, with this file's own signature.
    lines = lines_of(*prehashed_);
    // The legacy file's global signature covers its own signature bytes, so pairing it with the
    // prehashed signature fails the comment check.
    lines[3] = lines_of(*legacy_).at(3);
    const std::string foreign_global = join(lines);
    // Another key's signature relabelled with this key's id.
    const auto relabelled = with_signature_bytes(*other_sig_, [&](std::string& raw) {
        // Decoded bytes 2 to 9 are the key id that follows the two algorithm bytes. Writing this
        // key's id there lets the id check pass, so the failure has to come from the signature
        // itself.
        raw.replace(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8);
    });
    // The prehashed signature presented as a legacy one, and the other way round.
    const auto as_legacy =
        with_signature_bytes(*prehashed_, [](std::string& raw) { raw[1] = 'd'; });
    const auto as_prehashed =
        with_signature_bytes(*legacy_, [](std::string& raw) { raw[1] = 'D'; });

    struct Case {
        const char* name;
        minisign::PublicKey key;
        std::string sig;
        std::string data;
        std::string error;
        // What the check of the trusted comment alone answers (before anything is fetched; it
        // reads no data): empty when it holds.
        std::string comment_alone;
    };
    const std::string file_error = "the signature does not match the file";
    const std::string comment_error = "the trusted comment does not match its signature";
    // In both texts the signature's own key comes first and the checking key second, so the two
    // messages mirror each other.
    const std::string other_key_error = "the signature was made with key " +
                                        minisign::key_id_text(other_key.key_id) +
                                        ", not with key " + minisign::key_id_text(key.key_id);
    const std::string this_key_error = "the signature was made with key " +
                                       minisign::key_id_text(key.key_id) + ", not with key " +
                                       minisign::key_id_text(other_key.key_id);
    // comment_alone is empty when only the data was changed, because the trusted-comment check
    // reads no data.
    const Case cases[] = {
        {"one bit flipped (ED)", key, *prehashed_, tampered, file_error, ""},
        {"one bit flipped (Ed)", key, *legacy_, tampered, file_error, ""},
        {"one byte more", key, *prehashed_, longer, file_error, ""},
        {"one byte less", key, *legacy_, shorter, file_error, ""},
        {"empty data", key, *prehashed_, "", file_error, ""},
        {"another key's signature", key, *other_sig_, content(), other_key_error, other_key_error},
        // Its global signature is the other key's too.
        {"another key's signature under this key's id", key, relabelled, content(), file_error,
         comment_error},
        {"checked with another key", other_key, *prehashed_, content(), this_key_error,
         this_key_error},
        {"edited trusted comment", key, edited_comment, content(), comment_error, comment_error},
        {"foreign global signature", key, foreign_global, content(), comment_error, comment_error},
        {"prehashed read as legacy", key, as_legacy, content(), file_error, ""},
        {"legacy read as prehashed", key, as_prehashed, content(), file_error, ""},
    };
    for (const Case& c : cases) {
        // signature() has to parse every edited file, so each edit here leaves a well-formed
        // signature and only verification can refuse it.
        auto r = verify_both(c.key, signature(c.sig), c.data);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        auto alone = minisign::verify_trusted_comment(c.key, signature(c.sig));
        EXPECT_EQ(alone.ok() ? "" : alone.error(), c.comment_alone) << c.name;
    }
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
    const auto l = lines_of(*prehashed_);
    // These edits make the decoded signature one byte short, one byte long, or give it an unknown
    // first algorithm byte.
    const auto short_sig =
        with_signature_bytes(*prehashed_, [](std::string& raw) { raw.pop_back(); });
    const auto long_sig = with_signature_bytes(*prehashed_, [](std::string& raw) { raw += 'x'; });
    const auto unknown_alg =
        with_signature_bytes(*prehashed_, [](std::string& raw) { raw[0] = 'X'; });
    struct Case {
        std::string text;
        const char* error;
    };
    // The second-line cases drop a leading Base64 character, add a '!' that is not Base64, or
    // leave the line empty. The fourth-line cases cut it to 40 characters or put the longer
    // signature line in its place.
    const Case cases[] = {
        {"", "the signature is empty"},
        {l[0] + "\n", "the signature has 1 lines instead of 4"},
        {l[0] + "\n" + l[1] + "\n" + l[2] + "\n", "the signature has 3 lines instead of 4"},
        {*prehashed_ + "extra\n", "the signature has 5 lines instead of 4"},
        {"comment: x\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n",
         "the signature's first line is not an untrusted comment"},
        {l[0] + "\n" + l[1].substr(1) + "\n" + l[2] + "\n" + l[3] + "\n",
         "the signature's second line is not the Base64 of a signature"},
        {l[0] + "\n" + l[1] + "!\n" + l[2] + "\n" + l[3] + "\n",
         "the signature's second line is not the Base64 of a signature"},
        {l[0] + "\n\n" + l[2] + "\n" + l[3] + "\n",
         "the signature's second line is not the Base64 of a signature"},
        {short_sig, "the signature's second line is not the Base64 of a signature"},
        {long_sig, "the signature's second line is not the Base64 of a signature"},
        {unknown_alg, "the signature's algorithm is neither \"ED\" nor \"Ed\""},
        {l[0] + "\n" + l[1] + "\n" + "timestamp:1\n" + l[3] + "\n",
         "the signature's third line is not a trusted comment"},
        {l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3].substr(0, 40) + "\n",
         "the signature's fourth line is not the Base64 of a global signature"},
        {l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[1] + "\n",
         "the signature's fourth line is not the Base64 of a global signature"},
        {l[0] + "\n" + l[1] + "\n" + l[2] + std::string(1, '\0') + "\n" + l[3] + "\n",
         "the signature contains a NUL byte"},
        {l[0] + std::string(5000, 'x') + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n",
         "the signature is too large"},
    };
    for (const Case& c : cases) {
        auto r = minisign::parse_signature(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Raw is the decoded key line, and changing byte 1 to 'D' gives algorithm bytes that are not those
// of an Ed25519 key.
TEST_F(Minisign, RefusesMalformedPublicKeys) {
    const auto l = lines_of(key_->public_file_text());
    auto raw = unbase64(l.at(1));
    std::string wrong_alg = raw;
    wrong_alg[1] = 'D';
    struct Case {
        std::string text;
        const char* error;
    };
    // The key line cases drop four Base64 characters, add a byte, or cut the decoded key to 41
    // bytes, and all of them get the same error.
    const Case cases[] = {
        {"", "the public key is empty"},
        {l[0] + "\n", "the public key has no key line"},
        {l[1] + "\n", "the public key's first line is not an untrusted comment"},
        {l[0] + "\n" + l[1] + "\n" + l[1] + "\n", "the public key has more than two lines"},
        {l[0] + "\n" + l[1].substr(4) + "\n",
         "the public key's key line is not the Base64 of a minisign key"},
        {l[0] + "\n" + base64(raw + "x") + "\n",
         "the public key's key line is not the Base64 of a minisign key"},
        {l[0] + "\n" + base64(raw.substr(0, 41)) + "\n",
         "the public key's key line is not the Base64 of a minisign key"},
        {l[0] + "\n" + base64(wrong_alg) + "\n", "the public key is not an Ed25519 minisign key"},
    };
    for (const Case& c : cases) {
        auto r = minisign::parse_public_key(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // The configuration's Base64 form: the wrapper itself, then the file it holds.
    const std::pair<std::string, const char*> wrapped[] = {
        {"", "the public key is empty"},
        {"not base64!", "the public key is not Base64 text"},
        {key_->public_base64().substr(1), "the public key is not Base64 text"},
        {base64(l[1] + "\n"), "the public key's first line is not an untrusted comment"},
        {std::string(7000, 'A'), "the public key is too large"},
    };
    for (const auto& [text, error] : wrapped) {
        auto r = minisign::parse_public_key_base64(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST_F(Minisign, FileChecksReadOnlyWhatTheyMay) {
    const auto key = public_key(*key_);
    const int fd = open(file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A legacy signature needs the file in memory, so its size is capped ...
    auto capped = minisign::verify_file(key, signature(*legacy_), fd, content().size() - 1);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error(), "the file is too large for a legacy signature (more than " +
                                  std::to_string(content().size() - 1) + " bytes)");
    // ... while a prehashed one is read in blocks, whatever the cap; the file position stays.
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
    // A cap of 0 still passes, and so does the fd's offset of 10, so a prehashed check reads the
    // whole file and leaves the offset at 10.
    auto streamed = minisign::verify_file(key, signature(*prehashed_), fd, 0);
    EXPECT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
    close(fd);

    int pipe_fds[2];
    // The read end of a pipe is not a regular file, so it is refused before any reading.
    ASSERT_EQ(pipe(pipe_fds), 0);
    auto piped = minisign::verify_file(key, signature(*prehashed_), pipe_fds[0], 1 << 20);
    ASSERT_FALSE(piped.ok());
    EXPECT_EQ(piped.error(), "the file is not a regular file");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
}  // namespace vorn::shell
