// The fast reader against the tree path, over mutated reply bodies (scripts/fuzz runs it).
//
// For every body and every record or list type the fast reader reads: when the fast reader takes
// the body, the tree path (parse_json, then the json_read functions) must take it too, and the
// records of both must write the same reply. The tree path as the client runs it (a list read
// one element's tree at a time) must give the whole tree's outcome on every body. A body the fast
// reader declines is never a fault, whatever the tree says of it. The fast reader must also leave
// the body's bytes as they were.
//
// One source, two programs:
//   - built with VORN_LIBFUZZER (clang, -fsanitize=fuzzer): a libFuzzer target. The type is
//     chosen by VORN_FUZZ_TARGET (a name below, or "list" to print the names);
//     VORN_FUZZ_WRITE_SEEDS=DIR writes the target's seeds into DIR and exits. Our own mutations
//     of JSON bodies take turns with libFuzzer's.
//   - otherwise: a program of its own that mutates the seeds at random,
//       vorn_json_fast_fuzz TARGET|all|list SECONDS [RANDOM-SEED]
//     with SECONDS for each target; it stops at the first fault, prints it and writes the body
//     to fuzz-fault-TARGET.json in the current folder.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/fast.hpp"
#include "json/tree_read.hpp"
#include "json_cases.hpp"
#include "settings_samples.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_read.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::Result;

namespace vorn::client {
namespace {

// ---------------------------------------------------------------------------------------------
// The comparison

struct Verdict {
    bool fast_took = false;
    std::optional<std::string> fault;  // what went wrong, if anything
};

// A reading's outcome as text: the records written, or the error as the client words it.
template <class T, class Write>
std::string outcome_text(const Result<T, TreeReadError>& read, Write write) {
    if (read) return write(*read);
    return (read.error().in_text ? "error: Failed to read JSON: " : "error: ") +
           read.error().message;
}

template <class T, class Fast, class Read, class TreePath, class Write>
Verdict differ(std::string_view input, Fast fast, Read read, TreePath tree_path, Write write) {
    // The tree path as the client runs it (a list an element at a time) against parse_json and
    // the json_read functions over the whole tree.
    std::string whole;
    Result<Json> tree = parse_json(input);
    if (!tree) {
        whole = "error: Failed to read JSON: " + tree.error();
    } else {
        Result<T> record = read(*tree);
        whole = record ? write(*record) : "error: " + record.error();
    }
    const std::string client = outcome_text<T>(tree_path(input), write);
    if (client != whole) {
        return {false, "the tree path and the whole tree differ:\n  tree path: " +
                           client.substr(0, 300) + "\n  whole tree: " + whole.substr(0, 300)};
    }

    std::string body(input);
    std::optional<T> taken = fast(body);
    if (body != input) return {taken.has_value(), "the fast reader changed the body"};
    if (!taken) return {};
    if (!tree)
        return {true, "the fast reader took a body the tree parser refuses: " + tree.error()};
    const std::string fast_text = write(*taken);
    if (whole.starts_with("error: ")) {
        return {true, "the fast reader took a body the tree reader refuses: " + whole};
    }
    if (fast_text != whole) {
        return {true,
                "the two read different values:\n  fast: " + fast_text + "\n  tree: " + whole};
    }
    return {true, std::nullopt};
}

template <class R>
Verdict differ_list(std::string_view input) {
    return differ<std::vector<R>>(
        input, [](std::string& b) { return json_fast_read_list<R>(b); },
        [](const Json& v) { return json_read_list<R>(v); },
        [](std::string_view b) { return json_tree_read_list<R>(b); }, json_write_list<R>);
}

template <class R>
Verdict differ_record(std::string_view input) {
    return differ<R>(
        input, [](std::string& b) { return json_fast_read_record<R>(b); },
        [](const Json& v) { return json_read_record<R>(v); },
        [](std::string_view b) {
            std::string copy(b);
            return json_tree_read_record<R>(copy);
        },
        json_write_reply<R>);
}

// ---------------------------------------------------------------------------------------------
// The targets and their seeds: valid bodies of each type, in the shapes servers send and in
// the shapes only the tree reads (the array form of a record, an enumeration as an object).

// A list of `record` twice, compact, and once with white space everywhere.
std::vector<std::string> lists_of(std::string_view record) {
    const std::string r = test::fill(record);
    return {"[" + r + "," + r + "]", "[]", " [\n  " + r + " ,\r\n\t" + r + "\n]\n"};
}

struct Target {
    const char* name;
    std::vector<std::string> seeds;
    Verdict (*differ)(std::string_view);
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Target> targets() {
    const char* user = R"({"id":@id,"email":"a@b.c","display_name":"A","status":"active"})";
    const char* user_wide =
        R"({"status":"denied","x":[1,-2.5e3,{"y":null}],"display_name":"\u00e9\ud83d\ude00\n",)"
        R"("email":"a\"b\\c","big":18446744073709551616,"id":"67E55044-10B1-426F-9247-)"
        R"(BB680E5FE0C8","id":@id,"status":{"pending":null}})";
    const char* group = R"({"id":@id,"name":"g","sync_scope":"source"})";
    const char* depot = R"({"id":@id,"name":"d","depot_type":"stream","vorn_repo":"r"})";
    const char* permission =
        R"({"id":@id,"principal_kind":"user","principal_id":@id,"depot":@id,"level":"write",)"
        R"("path":"/a","deny":true})";
    const char* trigger =
        R"({"id":@id,"name":"n","event":"push","depot":null,"path_glob":"*.c","action":"notify",)"
        R"("enabled":true,"created_by":"me","created_at":-9223372036854775808})";
    const char* registration =
        R"({"id":@id,"email":"e","display_name":"d","created_ip":"10.0.0.1"})";
    const char* denied = R"({"ip":"10.0.0.2","reason":null,"denied_at":1700000000})";
    const char* audit =
        R"({"ts":1,"actor":"a","action":"x","target":"t","detail":null,"ip":"::1"})";
    const char* token_row =
        R"({"id":"t","name":"n","created_by":"me","created_at":1,"expires_at":2,"revoked":false})";
    const char* token = R"({"id":"t","name":"n","token":"s3cr3t","expires_at":9})";
    const char* info = R"({"version":"1.2","uptime_secs":18446744073709551615,"hostname":"h",)"
                       R"("disk":{"total":10,"free":4,"used":6,"mount":"/"}})";
    return {
        {"users",
         joined(lists_of(user), {test::fill(std::string("[") + user_wide + "]"),
                                 test::fill(R"([[@id,"e","d","pending"]])")}),
         differ_list<User>},
        {"groups",
         joined(lists_of(group), {test::fill(R"([{"id":@id,"name":"g"},[@id,"h","binaries"]])")}),
         differ_list<Group>},
        {"depots",
         joined(lists_of(depot), {test::fill(R"([{"id":@id,"name":"d","vorn_repo":null}])")}),
         differ_list<Depot>},
        {"permissions", lists_of(permission), differ_list<PermissionInfo>},
        {"triggers", lists_of(trigger), differ_list<Trigger>},
        {"registrations", lists_of(registration), differ_list<Registration>},
        {"denied_ips", lists_of(denied), differ_list<DeniedIp>},
        {"audit", lists_of(audit), differ_list<AuditRow>},
        {"token_rows", lists_of(token_row), differ_list<ServiceTokenRow>},
        {"user", {test::fill(user), test::fill(user_wide)}, differ_record<User>},
        {"depot", {test::fill(depot)}, differ_record<Depot>},
        {"trigger", {test::fill(trigger)}, differ_record<Trigger>},
        {"token", {token}, differ_record<ServiceToken>},
        {"server_info",
         {info, R"({"version":"1","uptime_secs":3,"hostname":"h","disk":null})",
          R"({"hostname":"h","uptime_secs":0,"version":"1"})"},
         differ_record<ServerInfo>},
        {"shared_stores", {R"({"output":"/srv"})", R"(["/srv"])"}, differ_record<SharedStores>},
        {"status",
         {test::status_with_rate("0.25"), test::status_with_rate("-0"),
          test::status_with_rate("1.7976931348623157e308")},
         differ_record<VornServerStatus>},
    };
}

// ---------------------------------------------------------------------------------------------
// Mutations that make the faults a reader of JSON gets wrong: broken structure, bad strings and
// numbers, repeated members, cut-off texts.

using namespace std::string_view_literals;

// Bytes to put into a body, between bars: structure, white space of JSON and not, a zero
// byte, a byte-order mark, broken UTF-8, escapes and pieces of numbers and literals.
constexpr std::string_view kPieces =
    ":|,|{|}|[|]|\"|\\|:}|:]| \"x\"|,\"x\":1|\"x\":| |\t|\n|\f|\v|\0|\xEF\xBB\xBF|\xC3|\xFF|"
    "\xED\xA0\x80|\xC2\xA0|\\u|\\ud800|\\udc00|\\u0000|1|-|e|.|null|tru|0|\x01|/|*"sv;

// Values to put in place of another, between bars: numbers at and past the edges of each
// kind, strings the tree refuses or reads specially, values of the wrong kind, the forms only
// the tree reads, and broken ones.
constexpr std::string_view kValues =
    "-0|0|1e400|1e-400|18446744073709551616|-9223372036854775809|9223372036854775807|-1|1.5|"
    "\"\"|\"\\ud800\"|\"\\u0000\"|null|true|false|{}|[]|\"active\"|{\"active\":null}|"
    "\"stream\"|\"67E55044-10B1-426F-9247-BB680E5FE0C8\"|[[[[[[|\"a\":\"b\"|01|1.|-|"
    "\"\xC0\xAF\""sv;

std::vector<std::string_view> between_bars(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t bar = text.find('|', at);
        out.push_back(text.substr(at, bar - at));
        if (bar == std::string_view::npos) return out;
        at = bar + 1;
    }
}

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    // `body` changed once to four times; `others` lends pieces for a cross-over.
    std::string mutate(std::string body, const std::vector<std::string>& others) {
        const std::size_t rounds = 1 + below(4);
        for (std::size_t i = 0; i < rounds; ++i) once(body, others);
        return body;
    }

  private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
    std::string_view pick(const std::vector<std::string_view>& from) {
        return from[below(from.size())];
    }

    // A place in the body: half the time just after a token.
    std::size_t place(const std::string& body) {
        if (below(2) == 0) return below(body.size() + 1);
        const std::vector<std::size_t> ends = token_ends(body);
        return ends.empty() ? below(body.size() + 1) : ends[below(ends.size())];
    }

    static bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool structural(char c) {
        return std::string_view("{}[]:,").find(c) != std::string_view::npos;
    }

    // Where tokens end, read loosely (the body may be broken already).
    static std::vector<std::size_t> token_ends(std::string_view s) {
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < s.size();) {
            if (white(s[i])) {
                ++i;
                continue;
            }
            if (s[i] == '"') {
                for (++i; i < s.size() && s[i] != '"'; ++i) {
                    if (s[i] == '\\') ++i;
                }
                i = std::min(i + 1, s.size());
            } else if (structural(s[i])) {
                ++i;
            } else {
                while (i < s.size() && !white(s[i]) && !structural(s[i]) && s[i] != '"') ++i;
            }
            ends.push_back(i);
        }
        return ends;
    }

    // The end of the value or member starting at `from`: the next comma or closing bracket at
    // its own level (loosely, as above).
    static std::size_t member_end(std::string_view s, std::size_t from) {
        int depth = 0;
        for (std::size_t i = from; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '"') {
                for (++i; i < s.size() && s[i] != '"'; ++i) {
                    if (s[i] == '\\') ++i;
                }
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (((c == '}' || c == ']') && depth-- == 0) || (c == ',' && depth == 0)) {
                return i;
            }
        }
        return s.size();
    }

    void once(std::string& body, const std::vector<std::string>& others) {
        switch (below(10)) {
            case 0:  // flip a bit
                if (!body.empty()) body[below(body.size())] ^= static_cast<char>(1 << below(8));
                break;
            case 1:  // a byte becomes a piece
                if (!body.empty()) {
                    const std::size_t at = below(body.size());
                    body.replace(at, 1, pick(pieces_));
                }
                break;
            case 2:  // insert a piece
            case 3:
                body.insert(place(body), pick(pieces_));
                break;
            case 4:  // delete a byte or a run of them
                if (!body.empty()) {
                    const std::size_t at = below(body.size());
                    body.erase(at, below(2) == 0 ? 1 : 1 + below(16));
                }
                break;
            case 5:  // cut off the end
                body.resize(below(body.size() + 1));
                break;
            case 6: {  // repeat a member: `"k":v` again after itself, or before
                std::vector<std::size_t> keys;
                for (std::size_t i = 0; i + 1 < body.size(); ++i) {
                    if ((body[i] == '{' || body[i] == ',') && body[i + 1] == '"')
                        keys.push_back(i + 1);
                }
                if (keys.empty()) break;
                const std::size_t start = keys[below(keys.size())];
                const std::size_t end = member_end(body, start);
                const std::string member = body.substr(start, end - start);
                if (below(2) == 0) {
                    body.insert(end, "," + member);
                } else {
                    body.insert(start, member + ",");
                }
                break;
            }
            case 7: {  // a value becomes another
                const std::vector<std::size_t> ends = token_ends(body);
                std::vector<std::size_t> colons;
                for (std::size_t i = 0; i < body.size(); ++i) {
                    if (body[i] == ':' || body[i] == '[') colons.push_back(i + 1);
                }
                if (colons.empty()) break;
                std::size_t start = colons[below(colons.size())];
                while (start < body.size() && white(body[start])) ++start;
                const std::size_t end = member_end(body, start);
                body.replace(start, end - start, pick(values_));
                break;
            }
            case 8: {  // a piece of this body or another one, somewhere
                const std::string& from = others.empty() ? body : others[below(others.size())];
                if (from.empty()) break;
                const std::size_t at = below(from.size());
                const std::string piece = from.substr(at, 1 + below(32));
                body.insert(place(body), piece);
                break;
            }
            default:  // two neighbours trade places
                if (body.size() >= 2) {
                    const std::size_t at = below(body.size() - 1);
                    std::swap(body[at], body[at + 1]);
                }
                break;
        }
    }

    std::mt19937_64 random_;
    inline static const std::vector<std::string_view> pieces_ = between_bars(kPieces);
    inline static const std::vector<std::string_view> values_ = between_bars(kValues);
};

// The body as a C++ string literal, for the fast reader's test table.
std::string literal(std::string_view body) {
    std::string out = "\"";
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            // A hex digit after it would be read as part of it.
            if (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
                out += "\"\"";
            }
        }
    }
    return out + "\"";
}

void report(const Target& target, std::string_view body, const std::string& fault) {
    std::fprintf(stderr, "fuzz: %s: %s\n  body: %s\n", target.name, fault.c_str(),
                 literal(body).c_str());
}

const Target* target_named(const std::vector<Target>& all, std::string_view name) {
    for (const Target& t : all) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

}  // namespace
}  // namespace vorn::client

using vorn::client::Target;

#ifdef VORN_LIBFUZZER

namespace {

const Target* g_target = nullptr;

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::vector<Target> all = vorn::client::targets();
    const char* name = std::getenv("VORN_FUZZ_TARGET");
    if (name != nullptr && std::string_view(name) == "list") {
        for (const Target& t : all) std::printf("%s\n", t.name);
        std::exit(0);
    }
    g_target = name ? vorn::client::target_named(all, name) : nullptr;
    if (g_target == nullptr) {
        std::fprintf(stderr, "fuzz: set VORN_FUZZ_TARGET to one of:");
        for (const Target& t : all) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    if (const char* dir = std::getenv("VORN_FUZZ_WRITE_SEEDS")) {
        int n = 0;
        for (const std::string& seed : g_target->seeds) {
            std::ofstream(std::string(dir) + "/seed-" + std::to_string(n++) + ".json",
                          std::ios::binary)
                << seed;
        }
        std::exit(0);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    if (seed % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);
    vorn::client::Mutator mutator(seed);
    std::string body =
        mutator.mutate(std::string(reinterpret_cast<const char*>(data), size), g_target->seeds);
    if (body.size() > max_size) body.resize(max_size);
    std::copy(body.begin(), body.end(), data);
    return body.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto fault = g_target->differ(body).fault) {
        vorn::client::report(*g_target, body, *fault);
        std::abort();
    }
    return 0;
}

#else

namespace {

// Runs one target for `seconds`; false at the first fault.
bool run(const Target& target, double seconds, std::uint64_t seed) {
    vorn::client::Mutator mutator(seed);
    // The bodies mutated from: the seeds half the time, else mutants the fast reader took.
    // Faults sit just past what it takes, and a body takes many small steps to get there, each
    // of which it must still take.
    std::vector<std::string> pool = target.seeds;
    constexpr std::size_t kPoolLimit = 2000;
    constexpr std::size_t kBodyLimit = 1 << 16;
    std::uint64_t bodies = 0;
    std::uint64_t tree_took = 0;
    std::uint64_t fast_took = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    for (const std::string& s : target.seeds) {
        if (auto fault = target.differ(s).fault) {
            vorn::client::report(target, s, *fault);
            return false;
        }
    }
    std::mt19937_64 choose(seed ^ 0x9e3779b97f4a7c15);
    while ((bodies & 255) != 0 || std::chrono::steady_clock::now() < until) {
        const std::vector<std::string>& from = choose() % 2 == 0 ? target.seeds : pool;
        std::string body = mutator.mutate(from[choose() % from.size()], target.seeds);
        if (body.size() > kBodyLimit) continue;
        ++bodies;
        const vorn::client::Verdict verdict = target.differ(body);
        if (verdict.fault) {
            vorn::client::report(target, body, *verdict.fault);
            std::ofstream(std::string("fuzz-fault-") + target.name + ".json", std::ios::binary)
                << body;
            return false;
        }
        if (vorn::client::parse_json(body)) ++tree_took;
        if (verdict.fast_took) {
            ++fast_took;
            if (pool.size() < kPoolLimit) {
                pool.push_back(std::move(body));
            } else {
                pool[choose() % kPoolLimit] = std::move(body);
            }
        }
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto share = [&](std::uint64_t n) {
        return bodies ? 100.0 * static_cast<double>(n) / static_cast<double>(bodies) : 0.0;
    };
    std::printf("fuzz: %-14s %10llu bodies in %.0f s: %5.1f%% valid JSON, %5.1f%% taken fast\n",
                target.name, static_cast<unsigned long long>(bodies), took, share(tree_took),
                share(fast_took));
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Target> all = vorn::client::targets();
    if (argc == 2 && std::string_view(argv[1]) == "list") {
        for (const Target& t : all) std::printf("%s\n", t.name);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET|all|list SECONDS [RANDOM-SEED]\ntargets:", argv[0]);
        for (const Target& t : all) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const double seconds = std::atof(argv[2]);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10)
                                        : static_cast<std::uint64_t>(std::random_device{}());
    std::printf("fuzz: random seed %llu\n", static_cast<unsigned long long>(seed));
    bool clean = true;
    for (const Target& t : all) {
        if (name != "all" && name != t.name) continue;
        clean = run(t, seconds, seed) && clean;
        if (!clean) break;
    }
    if (name != "all" && vorn::client::target_named(all, name) == nullptr) {
        std::fprintf(stderr, "fuzz: no target %s\n", argv[1]);
        return 2;
    }
    return clean ? 0 : 1;
}

#endif
