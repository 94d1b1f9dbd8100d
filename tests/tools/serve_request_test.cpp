// The request path's small parts, each against a table of cases: the PATCH planner, base64 as
// Basic logins send it, If-Match against an ETag, the names that Host may give, a request's
// path, the caps on connections, the changes between two readings that an event lists, the
// chassis's body, an answer's head, and the memory of the sockets' hand-overs.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionLimits.h"
#include "Crypto.h"
#include "HttpMessage.h"
#include "HttpServer.h"
#include "IfMatch.h"
#include "Patch.h"
#include "RecycledBlocks.h"
#include "Resources.h"
#include "ResponseHead.h"

namespace {

using zqserve::IdentifyLight;

const zqhost::UserElements kChassis{{{"Power", 1}, {"Status", 0}}, {{"Buzzer", 0}}};

std::string ids(const zqserve::PatchPlan& plan) {
  std::string joined;
  for (const zqserve::RedfishMessage& refusal : plan.refusals)  // the registry's key only
    joined += (joined.empty() ? "" : ",") + refusal.id.substr(refusal.id.rfind('.') + 1);
  return joined;
}

std::string lights(const zqserve::PatchPlan& plan) {
  std::string joined;
  for (const auto& [name, value] : plan.lights)
    joined += (joined.empty() ? "" : ",") + name + "=" + std::to_string(value);
  return joined;
}

TEST(ServeRequest, ThePatchPlannerSwitchesOnlyWhatAWholeValidBodyAsks) {
  struct Case {
    const char* body;
    const char* identify;  // the identify light's name; "" the first
    const char* lights;    // what the plan switches when nothing is refused
    const char* refusals;  // MessageIds in order
  };
  const Case cases[] = {
      {R"({})", "", "", ""},
      {R"({"IndicatorLED": "Lit"})", "", "Power=2", ""},
      {R"({"IndicatorLED": "Off"})", "Status", "Status=0", ""},
      {R"({"LocationIndicatorActive": true})", "", "Power=2", ""},
      {R"({"IndicatorLED": "Lit", "LocationIndicatorActive": true})", "", "Power=2", ""},
      {R"({"IndicatorLED": "Off", "LocationIndicatorActive": true})", "", "",
       "PropertyValueConflict"},
      {R"({"IndicatorLED": "Blinking"})", "", "", "PropertyValueNotInList"},
      {R"({"IndicatorLED": 1})", "", "", "PropertyValueTypeError"},
      {R"({"IndicatorLED": "Lit"})", "Missing", "", "PropertyUnknown"},
      {R"({"LocationIndicatorActive": "yes"})", "", "", "PropertyValueTypeError"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Yellow"}}}}})", "", "Status=2", ""},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "yellow"}}}}})", "", "",
       "PropertyValueNotInList"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Fan": {"State": "Off"}}}}})", "", "",
       "PropertyValueNotInList"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Off", "Colour": 1}}}}})", "", "",
       "PropertyUnknown"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Power": {"AllowableStates": []}}}}})", "", "",
       "PropertyNotWritable"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Power": "Off"}}}})", "", "", "PropertyValueTypeError"},
      {R"({"Oem": {"Zqlyx": {"Switches": {"Buzzer": {"On": true}}}}})", "", "",
       "PropertyNotWritable"},
      {R"({"Oem": {"Other": {}}})", "", "", "PropertyUnknown"},
      {R"({"Oem": []})", "", "", "PropertyValueTypeError"},
      {R"({"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Off"}}}}, "IndicatorLED": "Lit"})", "",
       "", "PropertyValueConflict"},
      {R"({"Id": "2", "Colour": "Red"})", "", "",
       "PropertyUnknown,PropertyNotWritable"},  // by name
      {R"({"Oem": {)", "", "", "MalformedJSON"},
      {R"(["IndicatorLED"])", "", "", "MalformedJSON"},
      {"", "", "", "MalformedJSON"},
  };
  for (const Case& c : cases) {
    const zqserve::PatchPlan plan =
        zqserve::planPatch(c.body, kChassis, IdentifyLight{c.identify, 2});
    EXPECT_EQ(ids(plan), c.refusals) << c.body;
    if (plan.refusals.empty()) {
      EXPECT_EQ(lights(plan), c.lights) << c.body;
    }
  }
}

TEST(ServeRequest, Base64IsStrictStandardBase64WithPadding) {
  struct Case {
    const char* text;
    bool taken;
    const char* bytes;
  };
  const Case cases[] = {
      {"", true, ""},          {"Zg==", true, "f"},          {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},   {"b3BzOnB3", true, "ops:pw"}, {"Zg", false, ""},  // padding left out
      {"Zg=", false, ""},                                                        // short padding
      {"Zg===", false, ""},                                                      // too much padding
      {"Z===", false, ""},                                                       // a lone character
      {"Zm9v\n", false, ""},                                                     // a line break
      {" Zm9v", false, ""},                                                      // a space
      {"Zm-v", false, ""},                                                       // the URL alphabet
      {"Zm_v", false, ""},                                                       //
      {"Zg==Zg==", false, ""},  // data after padding
      {"Zh==", false, ""},      // bits set beyond the last byte
      {"Zm9=", false, ""},      //
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(zqserve::fromBase64(c.text, bytes), c.taken) << c.text;
    if (!c.taken) continue;
    EXPECT_EQ(bytes, c.bytes) << c.text;
    EXPECT_EQ(zqserve::toBase64(bytes), c.text) << c.text;
  }
}

TEST(ServeRequest, IfMatchLetsAChangeGoAheadOnlyForTheCurrentTag) {
  const std::string etag = "W/\"0123abcd\"";
  struct Case {
    const char* ifMatch;
    bool accepted;
  };
  const Case cases[] = {
      {"", true},
      {"*", true},
      {"W/\"0123abcd\"", true},
      {"\"other\", W/\"0123abcd\"", true},
      {" W/\"0123abcd\" ,\"other\"", true},
      {"\"0123abcd\"", false},  // the strong form of a weak tag
      {"W/\"0123ABCD\"", false},
      {"W/\"0123abc\"", false},
      {"W/\"0123abcd\"x", false},
      {"\"other\"", false},
      {",", false},
      {"**", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zqserve::ifMatchAccepts(c.ifMatch, etag), c.accepted) << c.ifMatch;
}

TEST(ServeRequest, HostMustNameThisServiceByAddressOrByAKnownName) {
  const std::vector<std::string> names = {"bmc.example"};
  struct Case {
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8000", true},
      {"10.1.2.3", true},
      {"localhost", true},
      {"LocalHost:443", true},
      {"[::1]", true},
      {"[::1]:8000", true},
      {"[fe80::1]:1", true},
      {"bmc.example", true},
      {"BMC.EXAMPLE:8443", true},
      {"", false},
      {"attacker.example", false},
      {"localhost.attacker", false},
      {"127.0.0.1.example", false},
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"localhost:", false},
      {"localhost:80x", false},
      {"localhost:123456", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]", false},
      {"[bmc.example]", false},
      {"bmc.example.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zqserve::hostAccepted(c.host, names), c.accepted) << c.host;
}

TEST(ServeRequest, ARequestsPathIsItsTargetWithoutQueryAndWithEscapesDecoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/redfish/v1/", "/redfish/v1/"},
      {"/redfish/v1/Chassis?$expand=.", "/redfish/v1/Chassis"},
      {"/redfish/v1/%43hassis", "/redfish/v1/Chassis"},
      {"/a%2fb", "/a/b"},
      {"/a%2", "/a%2"},
      {"/a%zz", "/a%zz"},
      {"/a%", "/a%"},
      {"", ""},
  };
  for (const auto& [target, path] : cases) {
    zqserve::HttpRequest request;
    request.target = target;
    EXPECT_EQ(request.path(), path) << target;
  }
}

// The head is byte for byte what Beast's serialiser writes for the same answer, so that clients see
// the same status lines, reasons, field order, length and connection fields as before.
TEST(ServeRequest, AnAnswersHeadIsWhatAGeneralSerialiserWrites) {
  namespace http = boost::beast::http;
  zqserve::HttpHeaders fields;
  fields.add("Content-Type", "application/json; charset=utf-8");
  fields.add("OData-Version", "4.0");
  fields.add("Cache-Control", "no-store");
  struct Case {
    int status;
    unsigned version;
    bool keepAlive;
    bool withLength;
  };
  const Case cases[] = {
      {200, 11, true, true},  {200, 11, false, true}, {200, 10, true, true},
      {200, 10, false, true}, {204, 11, true, false}, {304, 11, false, false},
      {401, 11, true, true},  {412, 10, false, true}, {431, 11, false, true},
      {503, 11, true, true},  {599, 11, true, true},  {100, 11, true, false},
  };
  for (const Case& c : cases) {
    http::response<http::empty_body> expected(static_cast<http::status>(c.status), c.version);
    for (const zqserve::HttpHeader& field : fields.fields())
      expected.insert(field.name, field.value);
    if (c.withLength) expected.content_length(531);
    expected.keep_alive(c.keepAlive);
    std::ostringstream beast;
    beast << expected.base();

    std::string head = "room kept from an earlier answer";
    zqserve::writeResponseHead(
        head, {c.status, c.version, &fields,
               c.withLength ? std::optional<size_t>(531) : std::nullopt, c.keepAlive});
    EXPECT_EQ(head, beast.str()) << c.status << " " << c.version << " " << c.keepAlive;
  }

  // Length and connection are the server's: a service's field of either name is left out.
  zqserve::HttpHeaders own;
  own.add("Content-Length", "7");
  own.add("connection", "keep-alive");
  own.add("Allow", "GET");
  std::string head;
  zqserve::writeResponseHead(head, {404, 11, &own, 12, false});
  EXPECT_EQ(head,
            "HTTP/1.1 404 Not Found\r\nAllow: GET\r\nContent-Length: 12\r\nConnection: "
            "close\r\n\r\n");
}

// A block given back on another thread is the next handed out, so that hand-overs made on one
// thread and freed on others reuse their memory; what is larger than a block is the heap's.
TEST(ServeRequest, RecycledBlocksComeBackFromAnyThread) {
  zqserve::RecycledBlocks blocks(64);
  void* const first = blocks.allocate(40);
  void* const second = blocks.allocate(64);
  EXPECT_NE(first, second);
  std::thread([&] {
    blocks.deallocate(first, 40);
    blocks.deallocate(second, 64);
  }).join();
  EXPECT_EQ(blocks.allocate(64), second);
  EXPECT_EQ(blocks.allocate(1), first);
  void* const large = blocks.allocate(65);
  blocks.deallocate(large, 65);
  void* const fresh = blocks.allocate(64);
  EXPECT_NE(fresh, first);
  EXPECT_NE(fresh, second);
  for (void* block : {first, second, fresh}) blocks.deallocate(block, 64);  // the rest on its end

  zqserve::RecycledAllocator<int> ints(blocks);
  int* const taken = ints.allocate(4);
  ints.deallocate(taken, 4);
  zqserve::RecycledAllocator<char> chars(ints);
  char* const again = chars.allocate(16);
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(taken));
  chars.deallocate(again, 16);
}

TEST(ServeRequest, ConnectionsAreCappedPerAddressAndInAll) {
  zqserve::ConnectionLimits limits(3, 2);
  EXPECT_TRUE(limits.admit("a"));
  EXPECT_TRUE(limits.admit("a"));
  EXPECT_FALSE(limits.admit("a"));  // its own cap
  EXPECT_TRUE(limits.admit("b"));
  EXPECT_FALSE(limits.admit("c"));  // the cap in all
  limits.release("a");
  EXPECT_TRUE(limits.admit("c"));
  EXPECT_FALSE(limits.admit("a"));
  limits.release("b");
  limits.release("c");
  limits.release("a");
  limits.release("a");
  EXPECT_EQ(limits.open(), 0u);
  limits.release("never admitted");
  EXPECT_EQ(limits.open(), 0u);
}

}  // namespace

// Readings of one expert keep their order; the changes are found the same where they do not
// (a light moved, added or gone), each element named once with its old and new state.
TEST(ServeRequest, AChangeListNamesEachChangedAddedOrRemovedElementOnce) {
  auto listed = [](const zqhost::UserElements& before, const zqhost::UserElements& now) {
    std::string joined;
    for (const zqserve::ElementChange& change : zqserve::changesBetween(before, now))
      joined += (joined.empty() ? "" : ",") + change.element + ":" + change.from.value_or("-") +
                ">" + change.to.value_or("-");
    return joined;
  };
  const zqhost::UserElements same = kChassis;
  const zqhost::UserElements switched{{{"Power", 2}, {"Status", 0}}, {{"Buzzer", 1}}};
  const zqhost::UserElements reordered{{{"Status", 0}, {"Power", 2}}, {{"Buzzer", 0}}};
  const zqhost::UserElements grown{{{"Power", 1}, {"New", 1}, {"Status", 0}}, {{"Buzzer", 0}}};
  const zqhost::UserElements shrunk{{{"Status", 0}}, {}};
  EXPECT_EQ(listed(kChassis, same), "");
  EXPECT_EQ(listed(kChassis, switched), "Power:Green>Yellow,Buzzer:Off>On");
  EXPECT_EQ(listed(kChassis, reordered), "Power:Green>Yellow");
  EXPECT_EQ(listed(kChassis, grown), "New:->Green");
  EXPECT_EQ(listed(kChassis, shrunk), "Power:Green>-,Buzzer:Off>-");
}

// The chassis's body as sent: the resource that its readers parse, in the compact form with each
// object's members in the order of their names, a name given twice (an expert's fault) once, with
// its last element's state.
TEST(ServeRequest, TheChassisBodyIsCompactSortedJsonOfTheReading) {
  zqserve::Reading reading;
  reading.elements = {{{"b\"q", 1}, {"Power", 2}, {"a\tb", 0}, {"Power", 1}, {"Zed", 0}},
                      {{"Fan", 1}, {"Door", 0}}};
  reading.etag = "W/\"00ff\"";
  reading.changedAt["Zed"] = std::chrono::system_clock::time_point{};
  const std::vector<std::vector<uint32_t>> colours = {{0, 1}, {0, 1, 2}, {}, {0, 2}, {0}};
  const std::string text =
      zqserve::chassisResource("c1", reading, colours, IdentifyLight{"Power", 2});
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(text, parsed.dump());
  const nlohmann::json expected = {
      {"@odata.id", "/redfish/v1/Chassis/c1"},
      {"@odata.type", "#Chassis.v1_14_0.Chassis"},
      {"@odata.etag", "W/\"00ff\""},
      {"Id", "c1"},
      {"Name", "Chassis"},
      {"ChassisType", "Other"},
      {"Links", nlohmann::json::object()},
      {"IndicatorLED", "Lit"},
      {"LocationIndicatorActive", true},
      {"Oem",
       {{"Zqlyx",
         {{"@odata.type", "#ZqlyxChassis.v1_0_0.ZqlyxChassis"},
          {"IdentifyLight", "Power"},
          {"Lights",
           {{"b\"q", {{"State", "Green"}, {"AllowableStates", {"Off", "Green"}}}},
            {"Power", {{"State", "Green"}, {"AllowableStates", {"Off", "Yellow"}}}},
            {"a\tb", {{"State", "Off"}, {"AllowableStates", nlohmann::json::array()}}},
            {"Zed",
             {{"State", "Off"},
              {"AllowableStates", {"Off"}},
              {"LastChanged", "1970-01-01T00:00:00Z"}}}}},
          {"Switches", {{"Fan", {{"On", true}}}, {"Door", {{"On", false}}}}}}}}}};
  EXPECT_EQ(parsed, expected);
  // No identify light: neither indicator is given.
  const nlohmann::json plain = nlohmann::json::parse(
      zqserve::chassisResource("c1", reading, colours, IdentifyLight{"X", 2}));
  EXPECT_FALSE(plain.contains("IndicatorLED"));
  EXPECT_FALSE(plain.contains("LocationIndicatorActive"));
  EXPECT_FALSE(plain["Oem"]["Zqlyx"].contains("IdentifyLight"));
}

// The hashes against published vectors (RFC 4231 case 2, FIPS 180-2's "abc"), with keys that
// change and repeat on one thread, as the remembered logins and the sessions use them.
TEST(ServeRequest, HashesMatchTheirPublishedVectorsAsKeysChangeAndRepeat) {
  const std::string jefe = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  const std::string keyed =
      zqserve::toHex(zqserve::keyedHash("Jefe", "what do ya want for nothing?"));
  EXPECT_EQ(keyed, jefe);
  EXPECT_EQ(zqserve::toHex(zqserve::keyedHash("Jefe", "what do ya want for nothing?")), jefe);
  EXPECT_NE(zqserve::toHex(zqserve::keyedHash("Jeff", "what do ya want for nothing?")), jefe);
  EXPECT_EQ(zqserve::toHex(zqserve::keyedHash("Jefe", "what do ya want for nothing?")), jefe);
  EXPECT_EQ(zqserve::toHex(zqserve::digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
