// Reading records, lists and enumerations from the value tree.
#include "vorn/client/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_cases.hpp"
#include "vorn/client/json.hpp"

using vorn::base::Result;

namespace vorn::client {
namespace {

// Reference identifier text. The identifier tests compare to_string of each parsed id against this
// value, so every accepted text form must come out in the same form.
constexpr std::string_view kId = test::kCaseId;

using test::fill;

// Turns case text into a value tree. The text first passes through test::fill, which is why the
// cases can write @id where an identifier belongs. A parse failure is flagged here, and a default
// Json is returned in its place, so the read under test still receives a tree.
Json tree(std::string_view text) {
    auto parsed = parse_json(fill(text));
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed ? std::move(parsed).value() : Json();
}

// Returns the reader's error message, or "(read)" on success. A case that wrongly succeeds then
// shows that string against the expected message instead of passing silently.
template <class R>
std::string record_error(std::string_view text) {
    auto read = json_read_record<R>(tree(text));
    return read ? "(read)" : read.error();
}

template <class R>
std::string list_error(std::string_view text) {
    auto read = json_read_list<R>(tree(text));
    return read ? "(read)" : read.error();
}

template <class E>
std::string enum_error(std::string_view text) {
    auto read = json_read_enum<E>(tree(text));
    return read ? "(read)" : read.error();
}

// Reads a record that must succeed. On failure it records the error and returns a
// value-initialised R, so R must be default-constructible.
template <class R>
R read_ok(std::string_view text) {
    auto read = json_read_record<R>(tree(text));
    EXPECT_TRUE(read.ok()) << text << ": " << (read ? "" : read.error());
    return read ? std::move(read).value() : R{};
}

// One expected-failure case for expect_failures.
struct Failure {
    // Label printed alongside a mismatch so the failing case can be found.
    const char* what;
    // One of the record_error, list_error or enum_error instantiations, chosen to match the type
    // under test.
    std::string (*read)(std::string_view);
    const char* json;
    // Exact error text. Comparison is whole-string, so any change in wording, quoting or backticks
    // breaks the case.
    const char* expected;
};

// Keeps going after a mismatch. Each case is an EXPECT, so a single run reports every wrong
// message.
void expect_failures(const std::vector<Failure>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(c.json), c.expected) << c.what << "\n  input: " << c.json;
    }
}

// A record accepts only an object or an array. Every other node kind yields "invalid type: <kind>,
// expected struct <Name>". The number's spelling decides its kind: 1e3 is reported as floating
// point `1000.0`, not as an integer, even though its value is whole.
TEST(JsonRead, RecordsRefuseNodesThatAreNeitherObjectNorArray) {
    expect_failures({
        {"null user", record_error<User>, "null", "invalid type: null, expected struct User"},
        {"string server info", record_error<ServerInfo>, R"("up since \"monday\"")",
         R"(invalid type: string "up since \"monday\"", expected struct ServerInfo)"},
        {"number depot", record_error<Depot>, "5",
         "invalid type: integer `5`, expected struct Depot"},
        {"boolean stores", record_error<SharedStores>, "true",
         "invalid type: boolean `true`, expected struct SharedStores"},
        {"float status", record_error<VornServerStatus>, "1.5",
         "invalid type: floating point `1.5`, expected struct VornServerStatus"},
        {"null group", record_error<Group>, "null", "invalid type: null, expected struct Group"},
        {"string permission", record_error<PermissionInfo>, R"("read")",
         R"(invalid type: string "read", expected struct PermissionInfo)"},
        {"number trigger", record_error<Trigger>, "-3",
         "invalid type: integer `-3`, expected struct Trigger"},
        {"boolean registration", record_error<Registration>, "false",
         "invalid type: boolean `false`, expected struct Registration"},
        {"string denied ip", record_error<DeniedIp>, R"("10.0.0.1")",
         R"(invalid type: string "10.0.0.1", expected struct DeniedIp)"},
        {"null audit row", record_error<AuditRow>, "null",
         "invalid type: null, expected struct AuditRow"},
        {"string service token", record_error<ServiceToken>, R"("s3cr3t")",
         R"(invalid type: string "s3cr3t", expected struct ServiceToken)"},
        {"number token row", record_error<ServiceTokenRow>, "0",
         "invalid type: integer `0`, expected struct ServiceTokenRow"},
        {"number disk", record_error<DiskInfo>, "1e3",
         "invalid type: floating point `1000.0`, expected struct DiskInfo"},
        {"string auth", record_error<VornAuthConfig>, R"("")",
         R"(invalid type: string "", expected struct VornAuthConfig)"},
        {"boolean tuning", record_error<VornTuningConfig>, "true",
         "invalid type: boolean `true`, expected struct VornTuningConfig"},
    });
}

// In object form, a member with a bad value is reported ahead of any missing field, whatever the
// key order. When nothing is bad, the first missing field in declaration order is named. Key
// matching is exact: "ID" and "Id" do not satisfy id.
TEST(JsonRead, ObjectFormReportsBadMembersBeforeMissingFields) {
    expect_failures({
        {"empty user", record_error<User>, "{}", "missing field `id`"},
        {"id and email only", record_error<User>, R"({"id":@id,"email":"a@b"})",
         "missing field `display_name`"},
        {"no id, no email: the first in declaration order", record_error<User>,
         R"({"display_name":"A","status":"active"})", "missing field `id`"},
        {"a bad member beats a missing field sorting after it", record_error<User>,
         R"({"id":@id,"display_name":"A","status":"Active"})",
         "unknown variant `Active`, expected one of `active`, `pending`, `disabled`, `denied`"},
        {"a bad member beats a missing field sorting before it", record_error<User>,
         R"({"status":"active","display_name":7})", "invalid type: integer `7`, expected a string"},
        {"keys differing in case are other keys", record_error<User>,
         R"({"ID":@id,"Id":@id,"email":"a","display_name":"A","status":"active"})",
         "missing field `id`"},
        {"of two bad members the smaller key is reported", record_error<Trigger>,
         R"({"name":5,"created_at":"yesterday"})",
         R"(invalid type: string "yesterday", expected i64)"},
        {"a required field refuses null", record_error<Trigger>,
         R"({"id":@id,"name":"t","event":"e","action":"a","enabled":null,"created_by":"c","created_at":1})",
         "invalid type: null, expected a boolean"},
        {"a trigger without enabled", record_error<Trigger>,
         R"({"id":@id,"name":"t","event":"e","action":"a","created_by":"c","created_at":1})",
         "missing field `enabled`"},
        {"online null beats the missing version", record_error<VornServerStatus>,
         R"({"online":null})", "invalid type: null, expected a boolean"},
        {"empty status", record_error<VornServerStatus>, "{}", "missing field `version`"},
    });
}

// Unknown members are passed over without checking their contents, however deeply nested. A key
// differing only in case ("STATUS") counts as unknown, and so does the empty key.
TEST(JsonRead, UnknownMembersAreSkippedUnread) {
    auto user = read_ok<User>(
        R"({"zzz":{"deep":[1,{"x":null}]},"id":@id,"email":"a@b","display_name":"","status":"denied",)"
        R"("STATUS":5,"extra":-1e300,"":[]})");
    EXPECT_EQ(to_string(user.id), kId);
    EXPECT_EQ(user.email, "a@b");
    EXPECT_EQ(user.display_name, "");
    EXPECT_EQ(user.status, UserStatus::Denied);
}

// Only the last occurrence is examined. The earlier 5 would fail as a string, yet it produces no
// error.
TEST(JsonRead, RepeatedKeyCountsOnceWithItsLastValue) {
    EXPECT_EQ(read_ok<SharedStores>(R"({"output":5,"output":"report"})").output, "report");
}

// In array form, fields are taken in declaration order. Too few elements gives "with N elements",
// where N is the full field count ("element" when N is 1). Too many gives "expected fewer elements
// in array". Elements are checked in order, so a bad element ahead of the surplus is reported
// first, and the surplus itself is never examined.
TEST(JsonRead, ArrayFormTakesFieldsByPosition) {
    // Trailing defaulted fields may be left off: a three-element Depot gets as far as checking
    // depot_type. Optional fields without a default must still be present, which is why
    // Registration and Trigger fail one element short.
    expect_failures({
        {"empty user array", record_error<User>, "[]",
         "invalid length 0, expected struct User with 4 elements"},
        {"five user elements", record_error<User>, R"([@id,"a","A","active",{"not":"examined"}])",
         "invalid length 5, expected fewer elements in array"},
        {"a bad element before the surplus", record_error<User>, R"([@id,"a",3,"active",0])",
         "invalid type: integer `3`, expected a string"},
        {"empty depot array", record_error<Depot>, "[]",
         "invalid length 0, expected struct Depot with 4 elements"},
        {"one depot element", record_error<Depot>, "[@id]",
         "invalid length 1, expected struct Depot with 4 elements"},
        {"five depot elements", record_error<Depot>, R"([@id,"d","stream",null,null])",
         "invalid length 5, expected fewer elements in array"},
        {"depot type null in the array", record_error<Depot>, R"([@id,"d",null])",
         "invalid type: null, expected string or map"},
        {"eight trigger elements", record_error<Trigger>, R"([@id,"t","e",null,null,"a",true,"c"])",
         "invalid length 8, expected struct Trigger with 9 elements"},
        {"optional fields keep their place", record_error<Registration>, R"([@id,"a","A"])",
         "invalid length 3, expected struct Registration with 4 elements"},
        {"four permission elements", record_error<PermissionInfo>, R"([@id,"user",@id,@id])",
         "invalid length 4, expected struct PermissionInfo with 7 elements"},
        {"one field, singular", record_error<SharedStores>, "[]",
         "invalid length 0, expected struct SharedStores with 1 element"},
        {"one field, too many", record_error<SharedStores>, R"(["a","b"])",
         "invalid length 2, expected fewer elements in array"},
        {"short auth", record_error<VornAuthConfig>, R"([[],[],"","","","","","",""])",
         "invalid length 9, expected struct VornAuthConfig with 10 elements"},
        {"short status", record_error<VornServerStatus>, "[]",
         "invalid length 0, expected struct VornServerStatus with 6 elements"},
        {"one group element", record_error<Group>, "[@id]",
         "invalid length 1, expected struct Group with 3 elements"},
        {"four group elements", record_error<Group>, R"([@id,"g","full",null])",
         "invalid length 4, expected fewer elements in array"},
        {"short audit row", record_error<AuditRow>, R"([1,"a","b",null,null])",
         "invalid length 5, expected struct AuditRow with 6 elements"},
        {"short denied ip", record_error<DeniedIp>, R"(["10.0.0.1",null])",
         "invalid length 2, expected struct DeniedIp with 3 elements"},
        {"short server info", record_error<ServerInfo>, R"(["1",1,"h"])",
         "invalid length 3, expected struct ServerInfo with 4 elements"},
        {"short service token", record_error<ServiceToken>, R"(["t","n","s"])",
         "invalid length 3, expected struct ServiceToken with 4 elements"},
        {"short token row", record_error<ServiceTokenRow>, R"(["t","n","c",1,2])",
         "invalid length 5, expected struct ServiceTokenRow with 6 elements"},
        {"empty disk", record_error<DiskInfo>, "[]",
         "invalid length 0, expected struct DiskInfo with 4 elements"},
        {"short tuning", record_error<VornTuningConfig>,
         R"([null,null,null,null,null,null,[],[],{},null,null,[],0])",
         "invalid length 13, expected struct VornTuningConfig with 14 elements"},
    });
    // Nine elements fill every Trigger field. The null in the fourth position gives a none depot,
    // and created_at accepts a negative value.
    auto trigger = read_ok<Trigger>(R"([@id,"t","push",null,"src/**","notify",true,"admin",-1])");
    EXPECT_EQ(trigger.depot, std::nullopt);
    EXPECT_EQ(trigger.path_glob, "src/**");
    EXPECT_EQ(trigger.created_at, -1);
}

// A defaulted field that is absent, or left off the end of the array form, takes its default. A
// defaulted field that is not optional refuses an explicit null.
TEST(JsonRead, DefaultedFieldsTakeTheirDefaultWhenAbsentAndRefuseNull) {
    // Absent in the object form, or left off the end of the array form: the default.
    for (const char* text : {R"({"id":@id,"name":"d"})", R"([@id,"d"])"}) {
        auto depot = read_ok<Depot>(text);
        EXPECT_EQ(depot.depot_type, DepotType::Static) << text;
        EXPECT_EQ(depot.vorn_repo, std::nullopt) << text;
    }
    for (const char* text : {R"({"id":@id,"name":"g"})", R"([@id,"g"])"}) {
        EXPECT_EQ(read_ok<Group>(text).sync_scope, SyncScope::Full) << text;
    }
    // An explicit third element replaces the Full default.
    EXPECT_EQ(read_ok<Group>(R"([@id,"g","binaries"])").sync_scope, SyncScope::Binaries);
    // PermissionInfo has seven fields, five of them required. The array form may therefore stop
    // after level and leave path and deny to their defaults.
    for (const char* text :
         {R"({"id":@id,"principal_kind":"user","principal_id":@id,"depot":@id,"level":"read"})",
          R"([@id,"user",@id,@id,"read"])"}) {
        auto permission = read_ok<PermissionInfo>(text);
        EXPECT_EQ(permission.path, std::nullopt) << text;
        EXPECT_FALSE(permission.deny) << text;
        EXPECT_EQ(permission.level, "read");
    }
    // A defaulted optional field takes null and an empty text as what they are.
    EXPECT_EQ(read_ok<Depot>(R"({"id":@id,"name":"d","vorn_repo":null})").vorn_repo, std::nullopt);
    // An empty text is kept as a value in vorn_repo, not turned into none.
    EXPECT_EQ(read_ok<Depot>(R"([@id,"d","stream",""])").vorn_repo, "");
    // An enumeration field also accepts the single-key map form described in the enumeration test.
    EXPECT_EQ(read_ok<Depot>(R"({"id":@id,"name":"d","depot_type":{"stream":null}})").depot_type,
              DepotType::Stream);
    // With all seven elements given, deny is read from the last one.
    EXPECT_TRUE(read_ok<PermissionInfo>(R"([@id,"group",@id,@id,"write","/a",true])").deny);

    // The null refusals apply in both object form and array form.
    expect_failures({
        {"depot type null", record_error<Depot>, R"({"id":@id,"name":"d","depot_type":null})",
         "invalid type: null, expected string or map"},
        {"sync scope null", record_error<Group>, R"({"id":@id,"name":"g","sync_scope":null})",
         "invalid type: null, expected string or map"},
        {"deny null", record_error<PermissionInfo>,
         R"({"id":@id,"principal_kind":"user","principal_id":@id,"depot":@id,"level":"read","deny":null})",
         "invalid type: null, expected a boolean"},
        {"deny null in the array", record_error<PermissionInfo>,
         R"([@id,"user",@id,@id,"read",null,null])", "invalid type: null, expected a boolean"},
    });
}

// Optional fields without a default treat absent and null alike. Each yields none.
TEST(JsonRead, OptionalFieldsGiveNoneForAbsentAndNull) {
    auto absent = read_ok<AuditRow>(R"({"ts":1,"actor":"a","action":"login"})");
    auto null = read_ok<AuditRow>(
        R"({"ts":1,"actor":"a","action":"login","target":null,"detail":null,"ip":null})");
    for (const AuditRow* row : {&absent, &null}) {
        EXPECT_EQ(row->target, std::nullopt);
        EXPECT_EQ(row->detail, std::nullopt);
        EXPECT_EQ(row->ip, std::nullopt);
    }
    // Two fields of DeniedIp are given; reason is checked as a string wherever it appears.
    auto empty = read_ok<DeniedIp>(R"({"ip":"10.0.0.1","reason":"","denied_at":0})");
    EXPECT_EQ(empty.reason, "");  // an empty text is a value
    EXPECT_EQ(record_error<DeniedIp>(R"({"ip":"10.0.0.1","reason":false,"denied_at":0})"),
              "invalid type: boolean `false`, expected a string");
}

// The i64 reader takes only numbers spelled as integers. 1.0, 1e3 and -0 are all reported as
// floating point, and -0 as `-0.0`. 2^63 still parses as an integer, so it fails as an
// out-of-range value. 2^64 no longer fits any integer kind and is reported as a float, shown in
// shortest round-trip form.
TEST(JsonRead, IntegersAreHeldToTheirRanges) {
    expect_failures({
        {"signed given 1.0", record_error<DeniedIp>, R"({"ip":"x","denied_at":1.0})",
         "invalid type: floating point `1.0`, expected i64"},
        {"signed given 1e3", record_error<AuditRow>, R"({"ts":1e3,"actor":"a","action":"b"})",
         "invalid type: floating point `1000.0`, expected i64"},
        {"signed given 2^63", record_error<ServiceToken>,
         R"({"id":"t","name":"n","token":"s","expires_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"signed given a numeric string", record_error<ServiceToken>,
         R"({"id":"t","name":"n","token":"s","expires_at":"5"})",
         R"(invalid type: string "5", expected i64)"},
        {"signed given -0", record_error<ServiceToken>,
         R"({"id":"t","name":"n","token":"s","expires_at":-0})",
         "invalid type: floating point `-0.0`, expected i64"},
        {"unsigned given -1", record_error<DiskInfo>,
         R"({"total":-1,"free":0,"used":0,"mount":"/"})",
         "invalid value: integer `-1`, expected u64"},
        {"unsigned given 1.5", record_error<DiskInfo>,
         R"({"total":1.5,"free":0,"used":0,"mount":"/"})",
         "invalid type: floating point `1.5`, expected u64"},
        {"unsigned given 5e0", record_error<ServerInfo>,
         R"({"version":"1","uptime_secs":5e0,"hostname":"h"})",
         "invalid type: floating point `5.0`, expected u64"},
        {"unsigned given 2^64", record_error<ServerInfo>,
         R"({"version":"1","uptime_secs":18446744073709551616,"hostname":"h"})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"unsigned given null", record_error<ServerInfo>,
         R"({"version":"1","uptime_secs":null,"hostname":"h"})",
         "invalid type: null, expected u64"},
    });
    // The exact i64 bounds are accepted at both ends.
    auto row = read_ok<ServiceTokenRow>(
        R"({"id":"t","name":"n","created_by":"c","created_at":-9223372036854775808,)"
        R"("expires_at":9223372036854775807,"revoked":false})");
    EXPECT_EQ(row.created_at, INT64_MIN);
    EXPECT_EQ(row.expires_at, INT64_MAX);
    // Array order for DiskInfo is total, free, used, mount. The JSON escape "C:\\" becomes a
    // single backslash, which matches the C++ literal.
    auto disk = read_ok<DiskInfo>(R"([18446744073709551615,0,7,"C:\\"])");
    EXPECT_EQ(disk.total, UINT64_MAX);
    EXPECT_EQ(disk.used, 7u);
    EXPECT_EQ(disk.mount, "C:\\");
}

// All four forms are accepted: upper-case hyphenated, bare 32 hex digits, braced and urn-prefixed.
// Each must give the same identifier, so to_string matches kId for all of them.
TEST(JsonRead, IdentifiersAreReadFromEveryTextForm) {
    for (const char* text :
         {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
          "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto user = read_ok<User>(std::string(R"({"id":")") + text +
                                  R"(","email":"e","display_name":"d","status":"active"})");
        EXPECT_EQ(to_string(user.id), kId) << text;
    }
    // Only strings are parsed as UUIDs. A wrong-length string gives the parser's own message,
    // naming the short group. Any other node, null included, gives "expected a formatted UUID
    // string".
    expect_failures({
        {"empty identifier", record_error<Group>, R"({"id":"","name":"g"})",
         "UUID parsing failed: invalid length: found 0"},
        {"35 characters", record_error<Group>,
         R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c","name":"g"})",
         "UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
        {"a number", record_error<Group>, R"({"id":7,"name":"g"})",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {"null", record_error<Registration>, R"([null,"a","A",null])",
         "invalid type: null, expected a formatted UUID string"},
    });
    // Service-token identifiers are texts, not UUIDs.
    EXPECT_EQ(read_ok<ServiceToken>(R"(["tok_1","ci","s3cr3t",0])").id, "tok_1");
}

// An enumeration is a variant name as a string, or a map with exactly one key whose value is null.
// Dereferencing assumes success; each of these inputs is valid.
TEST(JsonRead, EnumerationsTakeAWordOrASingleKeyMap) {
    EXPECT_EQ(*json_read_enum<UserStatus>(tree(R"("pending")")), UserStatus::Pending);
    EXPECT_EQ(*json_read_enum<UserStatus>(tree(R"({"active":null})")), UserStatus::Active);
    EXPECT_EQ(*json_read_enum<DepotType>(tree(R"({"stream":null})")), DepotType::Stream);
    EXPECT_EQ(*json_read_enum<SyncScope>(tree(R"("source")")), SyncScope::Source);
    // Names match exactly, with no case folding or trimming. The expected list is written "`a` or
    // `b`" for two variants and "one of ..." for three or more.
    expect_failures({
        {"capital", enum_error<UserStatus>, R"("Active")",
         "unknown variant `Active`, expected one of `active`, `pending`, `disabled`, `denied`"},
        {"white space", enum_error<UserStatus>, R"(" active")",
         "unknown variant ` active`, expected one of `active`, `pending`, `disabled`, `denied`"},
        {"two words", enum_error<DepotType>, R"("Stream")",
         "unknown variant `Stream`, expected `static` or `stream`"},
        {"three words", enum_error<SyncScope>, R"("all")",
         "unknown variant `all`, expected one of `full`, `source`, `binaries`"},
        {"map value not null", enum_error<DepotType>, R"({"stream":1})",
         "invalid type: integer `1`, expected unit"},
        {"map value true", enum_error<UserStatus>, R"({"active":true})",
         "invalid type: boolean `true`, expected unit"},
        {"empty map", enum_error<DepotType>, "{}",
         "invalid value: map, expected map with a single key"},
        {"two members", enum_error<UserStatus>, R"({"active":null,"denied":null})",
         "invalid value: map, expected map with a single key"},
        {"member count before the key", enum_error<UserStatus>, R"({"x":1,"y":2})",
         "invalid value: map, expected map with a single key"},
        {"key before the value", enum_error<DepotType>, R"({"Stream":1})",
         "unknown variant `Stream`, expected `static` or `stream`"},
        {"number", enum_error<UserStatus>, "5",
         "invalid type: integer `5`, expected string or map"},
        {"null", enum_error<SyncScope>, "null", "invalid type: null, expected string or map"},
        {"array", enum_error<SyncScope>, R"(["full"])",
         "invalid type: sequence, expected string or map"},
    });
}

// A list requires an array node. An element's failure is passed on unchanged, with no index added,
// so the message alone does not say which element failed.
TEST(JsonRead, ListsReadEachElementAndStopAtTheFirstFailure) {
    expect_failures({
        {"an object for a list", list_error<User>, R"({"users":[]})",
         "invalid type: map, expected a sequence"},
        {"null for a list", list_error<Depot>, "null", "invalid type: null, expected a sequence"},
        {"third element lacks id", list_error<User>,
         R"([{"id":@id,"email":"a","display_name":"A","status":"active"},)"
         R"([@id,"b","B","pending"],{"email":"c","display_name":"C","status":"active"}])",
         "missing field `id`"},
        {"element not a record", list_error<AuditRow>, R"([[1,"a","b",null,null,null],"row"])",
         R"(invalid type: string "row", expected struct AuditRow)"},
        {"texts", list_error<std::string>, R"(["a",1])",
         "invalid type: integer `1`, expected a string"},
        {"texts given a map", list_error<std::string>, "{}",
         "invalid type: map, expected a sequence"},
    });
    // Elements of one list may mix object and array form. The first relies on the Full default for
    // sync_scope, while the second sets it.
    auto groups = json_read_list<Group>(tree(R"([{"id":@id,"name":"a"},[@id,"b","source"]])"));
    ASSERT_TRUE(groups.ok()) << groups.error();
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].name, "a");
    EXPECT_EQ((*groups)[0].sync_scope, SyncScope::Full);
    EXPECT_EQ((*groups)[1].sync_scope, SyncScope::Source);
    // An empty array yields an empty vector, not an error.
    EXPECT_TRUE(json_read_list<Trigger>(tree("[]"))->empty());
    auto texts = json_read_list<std::string>(tree(R"(["", "b", "a"])"));
    EXPECT_EQ(*texts, (std::vector<std::string>{"", "b", "a"}));
}

// DeniedIp elements of the form [ip, reason, denied_at], with denied_at counting from 0. The last
// element is therefore 69999.
TEST(JsonRead, ALongListIsReadWhole) {
    // More elements than the list reserves room for before reading.
    std::string text = "[";
    const std::size_t count = 70000;
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first element lacks a leading comma.
        text += i ? ",[\"10.0.0.1\",null," : "[\"10.0.0.1\",null,";
        text += std::to_string(i) + "]";
    }
    text += "]";
    // Contains no @id, so it goes to parse_json directly, skipping fill.
    auto list = json_read_list<DeniedIp>(*parse_json(text));
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), count);
    EXPECT_EQ(list->back().denied_at, static_cast<std::int64_t>(count - 1));
}

// A nested record's error is passed through as is, with no member path prefixed.
TEST(JsonRead, NestedRecordErrorsArePassedOnUnchanged) {
    expect_failures({
        {"disk without mount", record_error<ServerInfo>,
         R"({"version":"1","uptime_secs":1,"hostname":"h","disk":{"total":1,"free":1,"used":0}})",
         "missing field `mount`"},
        {"disk a string", record_error<ServerInfo>,
         R"({"version":"1","uptime_secs":1,"hostname":"h","disk":"full"})",
         R"(invalid type: string "full", expected struct DiskInfo)"},
        {"disk array too short", record_error<ServerInfo>, R"(["1",1,"h",[1,2]])",
         "invalid length 2, expected struct DiskInfo with 4 elements"},
    });
    // disk is optional: absent in object form, or null in array form, gives none.
    auto without = read_ok<ServerInfo>(R"({"version":"1.2","uptime_secs":3,"hostname":"h"})");
    EXPECT_EQ(without.disk, std::nullopt);
    EXPECT_EQ(read_ok<ServerInfo>(R"(["1.2",3,"h",null])").disk, std::nullopt);
    // Object member order is irrelevant, and the nested disk may itself use array form: total 10,
    // free 4, used 6, mount "/srv".
    auto with = read_ok<ServerInfo>(
        R"({"disk":[10,4,6,"/srv"],"hostname":"h","uptime_secs":3,"version":"1.2"})");
    ASSERT_TRUE(with.disk.has_value());
    EXPECT_EQ(with.disk->free, 4u);
    EXPECT_EQ(with.disk->mount, "/srv");
}

// A status whose settings records are complete; cases change one member at a time.
const char* const kAuth =
    R"({"jwt_issuer":["https://id.example"],"jwt_audience":[],"jwks_endpoint":"",)"
    R"("permission_claim":"perm","resource_claim":"","resource_id_claim":"rid",)"
    R"("resource_id_template":"repo:{id}","resource_wildcard":"*","identity_claim":"sub",)"
    R"("baseline_access":"denied"})";

// Base VornTuningConfig carrying all six required fields and none of the eight optional ones.
// Extra members are appended after these. Because a repeated key keeps its last value, an appended
// member overrides the base one with the same key.
std::string tuning_with(std::string_view members) {
    std::string out =
        R"({"presigned_url_extra_content_types":["text/csv"],"presigned_url_denied_content_types":[],)"
        R"("public_services":{"admin_service":true},"user_agent_patterns":["vorn/*"],)"
        R"("unknown_user_agent_sample_rate":0.25,"lock_store_mode":"local")";
    // No comma is added for an empty string, so the base object stays valid JSON.
    if (!members.empty()) {
        out += ",";
        out += members;
    }
    return out + "}";
}

// Reads a status whose `tuning` member has the given extra members (later keys win).
Result<VornServerStatus> status_with_tuning(std::string_view members) {
    const std::string text =
        R"({"version":"2.1","active":true,"online":false,"config_revision":"r7","auth":)" +
        std::string(kAuth) + R"(,"tuning":)" + tuning_with(members) + "}";
    return json_read_record<VornServerStatus>(tree(text));
}

// Same "(read)"/error convention as record_error, applied to a whole status built around the given
// tuning members.
std::string tuning_error(std::string_view members) {
    auto read = status_with_tuning(members);
    return read ? "(read)" : read.error();
}

TEST(JsonRead, StatusWithSettingsRecords) {
    // Nothing is appended, so this is the base record.
    auto status = status_with_tuning("");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->version, "2.1");
    EXPECT_TRUE(status->active);
    EXPECT_FALSE(status->online);
    EXPECT_EQ(status->config_revision, "r7");
    EXPECT_EQ(status->auth.jwt_issuer, std::vector<std::string>{"https://id.example"});
    EXPECT_TRUE(status->auth.jwt_audience.empty());
    EXPECT_EQ(status->auth.resource_id_template, "repo:{id}");
    EXPECT_EQ(status->auth.baseline_access, "denied");
    // The eight optional fields checked below are not in tuning_with's base, so each comes out
    // none.
    const VornTuningConfig& t = status->tuning;
    // The eight optional fields, all absent: none.
    EXPECT_EQ(t.quic_stream_message_limit, std::nullopt);
    EXPECT_EQ(t.quic_connection_inflight_limit, std::nullopt);
    EXPECT_EQ(t.quic_permit_timeout_ms, std::nullopt);
    EXPECT_EQ(t.quic_internal_stream_message_limit, std::nullopt);
    EXPECT_EQ(t.quic_internal_connection_inflight_limit, std::nullopt);
    EXPECT_EQ(t.quic_internal_permit_timeout_ms, std::nullopt);
    EXPECT_EQ(t.forwarded_rpcs, std::nullopt);
    EXPECT_EQ(t.forwarded_timeouts, std::nullopt);
    // public_services and the sample rate come straight from the base text.
    EXPECT_EQ(t.public_services, (std::map<std::string, bool>{{"admin_service", true}}));
    EXPECT_EQ(t.unknown_user_agent_sample_rate, 0.25);
    EXPECT_EQ(t.lock_store_mode, "local");

    // The same eight present and null give the same record.
    auto nulls = status_with_tuning(
        R"("quic_stream_message_limit":null,"quic_connection_inflight_limit":null,)"
        R"("quic_permit_timeout_ms":null,"quic_internal_stream_message_limit":null,)"
        R"("quic_internal_connection_inflight_limit":null,"quic_internal_permit_timeout_ms":null,)"
        R"("forwarded_rpcs":null,"forwarded_timeouts":null)");
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_EQ(nulls->tuning.quic_internal_permit_timeout_ms, std::nullopt);
    EXPECT_EQ(nulls->tuning.forwarded_rpcs, std::nullopt);
    EXPECT_EQ(nulls->tuning.forwarded_timeouts, std::nullopt);
}

TEST(JsonRead, TuningValues) {
    // std::map orders keys, so "a" comes first even though it is written second. A null value
    // becomes none inside the map, without failing.
    auto timeouts = status_with_tuning(R"("forwarded_timeouts":{"b":null,"a":30})");
    ASSERT_TRUE(timeouts.ok()) << timeouts.error();
    ASSERT_TRUE(timeouts->tuning.forwarded_timeouts.has_value());
    const auto& map = *timeouts->tuning.forwarded_timeouts;
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, "a");
    EXPECT_EQ(map.begin()->second, 30u);
    EXPECT_EQ(std::next(map.begin())->first, "b");
    EXPECT_EQ(std::next(map.begin())->second, std::nullopt);

    // The f64 reader accepts integer spellings, both negative and beyond i64. Here 2^64 − 1 is
    // converted to the nearest double.
    EXPECT_EQ(status_with_tuning(R"("unknown_user_agent_sample_rate":1)")
                  ->tuning.unknown_user_agent_sample_rate,
              1.0);
    EXPECT_EQ(status_with_tuning(R"("unknown_user_agent_sample_rate":-3)")
                  ->tuning.unknown_user_agent_sample_rate,
              -3.0);
    EXPECT_EQ(status_with_tuning(R"("unknown_user_agent_sample_rate":18446744073709551615)")
                  ->tuning.unknown_user_agent_sample_rate,
              18446744073709551615.0);
    // The optional u64 fields accept the full unsigned range.
    EXPECT_EQ(status_with_tuning(R"("quic_permit_timeout_ms":18446744073709551615)")
                  ->tuning.quic_permit_timeout_ms,
              UINT64_MAX);
    EXPECT_TRUE(status_with_tuning(R"("public_services":{})")->tuning.public_services.empty());
    // The empty string is a valid map key and sorts first.
    auto rpcs = status_with_tuning(R"("forwarded_rpcs":{"repository_get":false,"":true})");
    ASSERT_TRUE(rpcs.ok()) << rpcs.error();
    EXPECT_EQ(*rpcs->tuning.forwarded_rpcs,
              (std::map<std::string, bool>{{"", true}, {"repository_get", false}}));
    // lock_store_mode is a free string, with no fixed set of values.
    EXPECT_EQ(status_with_tuning(R"("lock_store_mode":"sideways")")->tuning.lock_store_mode,
              "sideways");

    struct Case {
        const char* members;
        const char* expected;
    };
    // Each case's error must surface unchanged through the status and tuning records. Map entries
    // are examined in key order, so with {"ab":"x","a":1.5} the error for "a" is reported.
    // Likewise "lock_store_mode" sorts before "public_services" and wins over it.
    const std::vector<Case> cases = {
        {R"("forwarded_timeouts":{"a":-1})", "invalid value: integer `-1`, expected u64"},
        {R"("forwarded_timeouts":{"a":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"("forwarded_timeouts":{"ab":"x","a":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"("forwarded_timeouts":[])", "invalid type: sequence, expected a map"},
        {R"("unknown_user_agent_sample_rate":null)", "invalid type: null, expected f64"},
        {R"("unknown_user_agent_sample_rate":"0.5")",
         R"(invalid type: string "0.5", expected f64)"},
        {R"("public_services":null)", "invalid type: null, expected a map"},
        {R"("public_services":{"lock_service":null})", "invalid type: null, expected a boolean"},
        {R"("public_services":{"a_b":1,"a":"on"})",
         R"(invalid type: string "on", expected a boolean)"},
        {R"("forwarded_rpcs":[])", "invalid type: sequence, expected a map"},
        {R"("quic_stream_message_limit":-1)", "invalid value: integer `-1`, expected u64"},
        {R"("quic_stream_message_limit":"2")", R"(invalid type: string "2", expected u64)"},
        {R"("presigned_url_extra_content_types":"text/csv")",
         R"(invalid type: string "text/csv", expected a sequence)"},
        {R"("lock_store_mode":5,"public_services":5)",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tuning_error(c.members), c.expected) << c.members;
    }
}

TEST(JsonRead, StatusMembers) {
    // Each case appends members after the complete status, so a repeated key replaces the base
    // value.
    const std::string tuning = tuning_with("");
    auto status = [&](std::string_view members) {
        return std::string(
                   R"({"version":"2.1","active":true,"online":true,"config_revision":"r","auth":)") +
               kAuth + R"(,"tuning":)" + tuning + "," + std::string(members) + "}";
    };
    struct Case {
        std::string json;
        const char* expected;
    };
    // An empty auth object names jwt_issuer first, because missing fields are reported in
    // declaration order.
    const std::vector<Case> cases = {
        {status(R"("active":1)"), "invalid type: integer `1`, expected a boolean"},
        {status(R"("version":5)"), "invalid type: integer `5`, expected a string"},
        {status(R"("auth":{})"), "missing field `jwt_issuer`"},
        {status(R"("auth":null)"), "invalid type: null, expected struct VornAuthConfig"},
        {status(R"("auth":{"jwt_issuer":["a",1]})"),
         "invalid type: integer `1`, expected a string"},
        {status(R"("tuning":{})"), "missing field `presigned_url_extra_content_types`"},
        {status(R"("tuning":[])"),
         "invalid length 0, expected struct VornTuningConfig with 14 elements"},
        {status(R"("tuning":"x")"),
         R"(invalid type: string "x", expected struct VornTuningConfig)"},
        {R"({"version":"1","active":true,"online":true,"config_revision":"r","auth":)" +
             std::string(kAuth) +
             R"(,"tuning":{"presigned_url_extra_content_types":[],"presigned_url_denied_content_types":[],)"
             R"("public_services":{},"user_agent_patterns":[],"unknown_user_agent_sample_rate":0}})",
         "missing field `lock_store_mode`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_error<VornServerStatus>(c.json), c.expected) << c.json;
    }
    // Members that the records do not know are passed over, at every level.
    auto extra =
        json_read_record<VornServerStatus>(tree(status(R"("uptime":{"x":[]},"Version":1)")));
    EXPECT_TRUE(extra.ok()) << extra.error();
}

TEST(JsonRead, SettingsRecordsInArrayForm) {
    // Ten elements in declaration order. The second array is jwt_audience and the last string is
    // baseline_access, which accepts any text.
    auto auth =
        read_ok<VornAuthConfig>(R"([["i"],["a","b"],"j","p","r","ri","rt","*","sub","reachable"])");
    EXPECT_EQ(auth.jwt_audience, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(auth.baseline_access, "reachable");
    // Fourteen positions: the six quic limits, the two content-type lists, public_services,
    // forwarded_rpcs, forwarded_timeouts, user_agent_patterns, the sample rate and
    // lock_store_mode. The checks pin only some of these positions; null in an optional position
    // gives none.
    auto tuning = read_ok<VornTuningConfig>(
        R"([1,null,3,null,null,6,[],["text/html"],{"b":true,"a":false},null,{"x":null},[],0.5,"none"])");
    EXPECT_EQ(tuning.quic_stream_message_limit, 1u);
    EXPECT_EQ(tuning.quic_connection_inflight_limit, std::nullopt);
    EXPECT_EQ(tuning.quic_internal_permit_timeout_ms, 6u);
    EXPECT_EQ(tuning.presigned_url_denied_content_types, std::vector<std::string>{"text/html"});
    // Map keys are ordered, so "a" is first even though "b" is written first.
    EXPECT_EQ(tuning.public_services.begin()->first, "a");
    EXPECT_EQ(tuning.forwarded_rpcs, std::nullopt);
    ASSERT_TRUE(tuning.forwarded_timeouts.has_value());
    EXPECT_EQ(tuning.forwarded_timeouts->at("x"), std::nullopt);
    EXPECT_EQ(tuning.lock_store_mode, "none");
}

// The scalar readers used inside records, checked on their own. Their messages match those seen in
// the record tests.
TEST(JsonRead, SingleValueReaders) {
    EXPECT_EQ(json_read_string(tree("null")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(json_read_bool(tree("0")).error(), "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(json_read_i64(tree("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(json_read_u64(tree("-5")).error(), "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(json_read_f64(tree("[]")).error(), "invalid type: sequence, expected f64");
    EXPECT_EQ(json_read_uuid(tree("true")).error(),
              "invalid type: boolean `true`, expected a formatted UUID string");
    EXPECT_EQ(*json_read_i64(tree("-42")), -42);
    // A non-negative integer from the parser is accepted by the i64 reader as well.
    EXPECT_EQ(*json_read_i64(tree("42")), 42);
    // A tree built in code may hold a non-negative integer as signed.
    EXPECT_EQ(*json_read_u64(Json(std::int64_t{7})), 7u);
}

}  // namespace
}  // namespace vorn::client
