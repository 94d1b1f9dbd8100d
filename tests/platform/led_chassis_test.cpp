// The driver emulator over a chassis of LED-class devices: the bytes that each switch writes to
// each attribute, the states that the attributes read as, and the errors that a driver gives.
#include <gtest/gtest.h>

#include "DeviceSupport.h"
#include "LedTestbed.h"
#include "MachineBuilder.h"

using namespace zqtest;

namespace {

// Sends control requests to an emulated chassis whose elements are mapped onto LED attribute
// files, and checks both directions: a switch must change the files, and a state request must
// reflect what they hold at that moment. The fixture builds three elements, numbered with the
// lights before the switches: 0 is the green and yellow pair, 1 the multicolour light and 2 the
// bell. For a light, state 0 is off, 1 green and 2 yellow; the bell has the single state 0, which
// means on. State and switch requests are lists of 32-bit words that begin with the element index
// and the state.
constexpr DWORD kGetState = 0x80012000, kSetState = 0x80012004, kStateMask = 0x80012014,
                kAllOff = 0x8001200C;

// A pair light, a multicolour light with a channel that is neither green nor yellow, and an
// on/off LED of max_brightness 1, as an explicit map.
class LedDriver : public ::testing::Test {
 protected:
  // The LEDs are added before the machine is loaded, because a description that maps a missing LED
  // is refused, and the interface can be opened only once the machine is there.
  void SetUp() override {
    bed.add("front:green:power", "0", "255");
    bed.add("front:yellow:power", "0", "255");
    // A channel's place in multi_index is also its place in multi_intensity: green is the second
    // number and yellow the third, so "7 100 0" means red at 7, green at 100 and yellow dark.
    bed.add("front:multicolor:status", "0", "100",
            {{"multi_index", "red green yellow\n"}, {"multi_intensity", "0 0 0\n"}});
    bed.add("front::bell", "0", "1");
    loadMachine(ledMachine(
        bed.root(),
        {{"lights",
          {{{"name", "Power"}, {"green", "front:green:power"}, {"yellow", "front:yellow:power"}},
           {{"name", "Status"}, {"multicolor", "front:multicolor:status"}}}},
         {"switches", {{{"name", "Bell"}, {"led", "front::bell"}}}}}));
    element = openInterface(kElementClass);
    ASSERT_NE(element, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(element); }

  // Writes the files directly, without a request to the driver, and so gives the rows of a table
  // the same dark start on one shared testbed.
  void darken() {
    for (const char* led :
         {"front:green:power", "front:yellow:power", "front:multicolor:status", "front::bell"})
      bed.set(led, "brightness", "0\n");
    bed.set("front:multicolor:status", "multi_intensity", "0 0 0\n");
  }

  // Bit n of the result stands for state n, so 0b110 means green and yellow together. The reply
  // carries the low word first; the high one is widened before the shift, as shifting a 32-bit
  // value by 32 is undefined.
  uint64_t mask(uint32_t index) {
    const Reply reply = control(element, kStateMask, {index, 0}, 12);
    EXPECT_TRUE(reply.ok) << reply.error;
    return word(reply, 0) | uint64_t{word(reply, 1)} << 32;
  }

  LedTestbed bed;
  HANDLE element = INVALID_HANDLE_VALUE;
};

// Every attribute that the chassis may write.
const std::pair<const char*, const char*> kWritable[] = {
    {"front:green:power", "brightness"},
    {"front:yellow:power", "brightness"},
    {"front:multicolor:status", "brightness"},
    {"front:multicolor:status", "multi_intensity"},
    {"front::bell", "brightness"}};

// One attribute file and its raw text, used both to prepare a row and to state what it must leave
// behind. The newline counts, as the text is compared exactly.
struct Attribute {
  const char* led;
  const char* name;
  const char* value;
};

TEST_F(LedDriver, EachSwitchWritesItsAttributesInOrder) {
  struct Case {
    const char* what;
    std::vector<Attribute> before;
    uint32_t element, state, on;
    std::vector<Attribute> written;  // in the order written, each with the bytes it holds after
  };
  // Two rows show when switching a colour off also touches the brightness. From "7 100 100",
  // yellow off gives "7 100 0" and the brightness stays alone, since green is still lit. From "7 0
  // 100" it gives "7 0 0", and now the brightness goes to 0 although red still holds 7, because
  // only green and yellow count as colours of the light.
  const Case cases[] = {
      {"green on: yellow off first",
       {{"front:yellow:power", "brightness", "255\n"}},
       0,
       1,
       1,
       {{"front:yellow:power", "brightness", "0\n"}, {"front:green:power", "brightness", "255\n"}}},
      {"yellow on: green off first",
       {{"front:green:power", "brightness", "255\n"}},
       0,
       2,
       1,
       {{"front:green:power", "brightness", "0\n"}, {"front:yellow:power", "brightness", "255\n"}}},
      {"green off leaves yellow alone",
       {{"front:green:power", "brightness", "255\n"}},
       0,
       1,
       0,
       {{"front:green:power", "brightness", "0\n"}}},
      {"the state off on darkens both",
       {{"front:yellow:power", "brightness", "255\n"}},
       0,
       0,
       1,
       {{"front:green:power", "brightness", "0\n"}, {"front:yellow:power", "brightness", "0\n"}}},
      {"the state off off writes nothing", {}, 0, 0, 0, {}},
      {"multicolour green: one write of every channel, then the brightness",
       {{"front:multicolor:status", "multi_intensity", "100 0 100\n"}},
       1,
       1,
       1,
       {{"front:multicolor:status", "multi_intensity", "0 100 0\n"},
        {"front:multicolor:status", "brightness", "100\n"}}},
      {"multicolour yellow off keeps the other channels",
       {{"front:multicolor:status", "multi_intensity", "7 100 100\n"}},
       1,
       2,
       0,
       {{"front:multicolor:status", "multi_intensity", "7 100 0\n"}}},
      {"multicolour yellow off, the last colour lit: the light is off, its brightness 0",
       {{"front:multicolor:status", "multi_intensity", "7 0 100\n"},
        {"front:multicolor:status", "brightness", "100\n"}},
       1,
       2,
       0,
       {{"front:multicolor:status", "multi_intensity", "7 0 0\n"},
        {"front:multicolor:status", "brightness", "0\n"}}},
      {"multicolour off: the brightness alone",
       {{"front:multicolor:status", "brightness", "100\n"}},
       1,
       0,
       1,
       {{"front:multicolor:status", "brightness", "0\n"}}},
      {"on/off element on: its max_brightness",
       {},
       2,
       0,
       1,
       {{"front::bell", "brightness", "1\n"}}},
      {"on/off element off",
       {{"front::bell", "brightness", "1\n"}},
       2,
       0,
       0,
       {{"front::bell", "brightness", "0\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Attribute& a : c.before) bed.set(a.led, a.name, a.value);
    // Created after the preparing writes and anew for each row, so that it records only what the
    // driver writes for this request.
    WriteWatch watch;
    for (const auto& [led, name] : kWritable)
      watch.watch(bed.file(led, name), std::string(led) + "/" + name);
    const Reply reply = control(element, kSetState, {c.element, c.state, c.on, 0}, 4);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(word(reply, 0), 0u);
    std::vector<std::string> expected;
    for (const Attribute& a : c.written) {
      expected.push_back(std::string(a.led) + "/" + a.name);
      EXPECT_EQ(bed.read(a.led, a.name), a.value) << a.led << "/" << a.name;
    }
    // Comparing the whole list catches a wrong order and a superfluous write as well as a missing
    // one. The order matters on the pair: writing the new colour before clearing the old one would
    // light both for a moment.
    EXPECT_EQ(watch.written(), expected);
    // The next row sets only the attributes in its own before list and relies on the others being
    // dark.
    darken();
  }
}

TEST_F(LedDriver, StatesReadFromTheAttributesAtEveryRequest) {
  struct Case {
    const char* what;
    std::vector<Attribute> attributes;
    uint32_t element;
    uint64_t activeMask;
    const char* traced;  // a note in the driver's trace, or ""
  };
  // Any brightness above 0 counts as lit, such as 12 of 255, and the text may lack its newline. A
  // light with no lit colour reports the off bit, 0b001, even when its red channel is on. Values
  // out of range are clamped and leave a note, while the valid rows must leave no trace at all.
  const Case cases[] = {
      {"dark pair", {}, 0, 0b001, ""},
      {"green", {{"front:green:power", "brightness", "12\n"}}, 0, 0b010, ""},
      {"yellow", {{"front:yellow:power", "brightness", "255"}}, 0, 0b100, ""},
      {"both lit by another program",
       {{"front:green:power", "brightness", "1\n"}, {"front:yellow:power", "brightness", "1\n"}},
       0,
       0b110,
       ""},
      {"above max_brightness reads as lit",
       {{"front:yellow:power", "brightness", "300\n"}},
       0,
       0b100,
       "holds 300, above max_brightness 255; read as 255"},
      {"below 0 reads as dark",
       {{"front:green:power", "brightness", "-4\n"}},
       0,
       0b001,
       "holds -4, below 0; read as 0"},
      {"multicolour dark by brightness",
       {{"front:multicolor:status", "multi_intensity", "0 100 0\n"}},
       1,
       0b001,
       ""},
      {"multicolour green",
       {{"front:multicolor:status", "brightness", "100\n"},
        {"front:multicolor:status", "multi_intensity", "0 50 0\n"}},
       1,
       0b010,
       ""},
      {"multicolour red only shows neither colour",
       {{"front:multicolor:status", "brightness", "100\n"},
        {"front:multicolor:status", "multi_intensity", "100 0 0\n"}},
       1,
       0b001,
       ""},
      {"multicolour intensity above max",
       {{"front:multicolor:status", "brightness", "100\n"},
        {"front:multicolor:status", "multi_intensity", "0 0 999\n"}},
       1,
       0b100,
       "holds 999, above max_brightness 100"},
      {"on/off element on", {{"front::bell", "brightness", "1\n"}}, 2, 0b1, ""},
      {"on/off element above its maximum",
       {{"front::bell", "brightness", "2\n"}},
       2,
       0b1,
       "holds 2, above max_brightness 1; read as 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    darken();
    for (const Attribute& a : c.attributes) bed.set(a.led, a.name, a.value);
    // Cleared after the files are prepared, so that the trace below belongs to this one request.
    zqsim_clear_log();
    EXPECT_EQ(mask(c.element), c.activeMask);
    const std::string trace = machineReport()["debugOutput"].dump();
    if (*c.traced == '\0')
      EXPECT_EQ(trace, "[]");
    else
      EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
  }
  // The report shows what the LEDs show now.
  bed.set("front:yellow:power", "brightness", "255\n");
  EXPECT_EQ(machineReport()["devices"][0]["chassis"]["elements"][0],
            (json{{"name", "Power"}, {"active", {2}}}));
}

TEST_F(LedDriver, ErrorsAreTheDriversOwn) {
  struct Case {
    const char* what;
    std::vector<Attribute> attributes;
    DWORD code;
    std::vector<uint32_t> request;
    DWORD error;
    const char* message;
  };
  const Case cases[] = {
      {"a brightness that is not a number",
       {{"front:green:power", "brightness", "bright\n"}},
       kGetState,
       {0, 1, 0},
       ERROR_GEN_FAILURE,
       "holds \"bright\", not a brightness\n"},
      {"too few intensities",
       {{"front:multicolor:status", "brightness", "1\n"},
        {"front:multicolor:status", "multi_intensity", "0 0\n"}},
       kGetState,
       {1, 1, 0},
       ERROR_GEN_FAILURE,
       "holds 2 intensities; the LED has 3 channels"},
  };
  // The rows do not tidy up after themselves. The text "bright" stays in the file of element 0,
  // which does no harm because the second row reads element 1; a further row on element 0 would
  // have to restore it first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Attribute& a : c.attributes) bed.set(a.led, a.name, a.value);
    // The message is looked for on the error stream, so the quiet mode has to be off while the
    // request runs; it is switched on again before the checks.
    zqsim_set_quiet(0);
    testing::internal::CaptureStderr();
    const Reply reply = control(element, c.code, c.request, c.code == kGetState ? 8 : 4);
    const std::string told = testing::internal::GetCapturedStderr();
    zqsim_set_quiet(1);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_NE(told.find(c.message), std::string::npos) << told;
  }
}

TEST_F(LedDriver, AnAttributeTheUserMayNotWriteIsDeniedNamingTheFileAndTheRule) {
  // Everything is opened to all users first, so that the green brightness, made read-only on the
  // next line, is the one file that can cause the refusal. Without this the yellow write, which
  // comes first, could already fail.
  for (const auto& [led, name] : kWritable) ASSERT_EQ(chmod(bed.file(led, name).c_str(), 0666), 0);
  ASSERT_EQ(chmod(bed.file("front:green:power", "brightness").c_str(), 0444), 0);
  zqsim_set_quiet(0);
  testing::internal::CaptureStderr();
  Reply reply;
  {
    // The change of user lasts for this block only; the reply is declared outside it so that it
    // can be checked as the original user.
    ActingAsOtherUser other;
    reply = control(element, kSetState, {0, 1, 1, 0}, 4);
  }
  const std::string told = testing::internal::GetCapturedStderr();
  zqsim_set_quiet(1);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, ERROR_ACCESS_DENIED);
  EXPECT_NE(told.find(bed.seen("front:green:power", "brightness") + ": this user may not write it"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("packaging/udev/70-zqlyx-leds.rules"), std::string::npos) << told;
  // The missing newline is the proof: "0" is the text from the fixture's setup, while a write by
  // the driver would leave "0\n", as it has in the yellow file below.
  EXPECT_EQ(bed.read("front:green:power", "brightness"), "0") << "nothing was written to it";
  EXPECT_EQ(bed.read("front:yellow:power", "brightness"), "0\n")
      << "the other colour still went off first";
  EXPECT_TRUE(control(element, kGetState, {0, 0, 0}, 8).ok) << "reading stays allowed";
}

TEST_F(LedDriver, AnUnpluggedLedIsADeviceErrorUntilItIsBack) {
  // A successful read first, so that the errors below can only come from the removal.
  ASSERT_TRUE(control(element, kGetState, {2, 0, 0}, 8).ok);
  bed.remove("front::bell");
  EXPECT_EQ(control(element, kGetState, {2, 0, 0}, 8).error, ERROR_DEVICE_REMOVED);
  EXPECT_EQ(control(element, kSetState, {2, 0, 1, 0}, 4).error, ERROR_DEVICE_REMOVED);
  EXPECT_EQ(control(element, kAllOff, {0}, 4).error, ERROR_DEVICE_REMOVED)
      << "switching all off stops at the missing LED";
  EXPECT_TRUE(control(element, kGetState, {0, 0, 0}, 8).ok) << "the other LEDs still answer";
  // Added again without reloading the machine, so the driver has to find the LED by its name at
  // the next request. Its brightness of 1 then sets bit 0 of the mask.
  bed.add("front::bell", "1", "1");
  EXPECT_EQ(mask(2), 1u) << "plugged in again, it is read as it is";
}

TEST(LedDescription, RefusalsNameThePlaceAndTheFile) {
  LedTestbed bed;
  // Each LED lacks one thing that a row below trips over: the green one has no yellow partner, the
  // multicolour one lists no yellow channel, and the last has a max_brightness of 0.
  bed.add("a:green:x", "0", "1");
  bed.add("a:multicolor:y", "0", "1",
          {{"multi_index", "red green\n"}, {"multi_intensity", "0 0\n"}});
  bed.add("a::zero", "0", "0");
  struct Case {
    json map;
    // Searched for anywhere in the error text: a path into the description in some rows, a piece
    // of the wording in others.
    std::string place;
  };
  // The channels row gives yellow the index 2, but "red green" has only the indexes 0 and 1. The
  // "../" row would lead out of the LED directory, so it is refused as a name before any file
  // counts. In the row with the 70-character name the LED itself is valid, which leaves the name
  // as the only cause.
  const Case cases[] = {
      {{{"lights", {{{"name", "L"}, {"green", "a:green:x"}, {"yellow", "a:yellow:x"}}}}},
       "/leds/lights/0/yellow: " + bed.seen("a:yellow:x", "max_brightness")},
      {{{"lights", {{{"name", "L"}, {"multicolor", "a:multicolor:y"}}}}},
       "multi_index has no yellow channel (it lists \"red green"},
      {{{"lights",
         {{{"name", "L"},
           {"multicolor", "a:multicolor:y"},
           {"channels", {{"green", 1}, {"yellow", 2}}}}}}},
       "/leds/lights/0/channels/yellow"},
      {{{"lights", {{{"name", "L"}, {"multicolor", "a:multicolor:y"}, {"green", "a:green:x"}}}}},
       "either a multicolor LED or"},
      {{{"switches", {{{"name", "S"}, {"led", "../a:green:x"}}}}},
       "/leds/switches/0/led: \"../a:green:x\" is not the name of an LED"},
      {{{"switches", {{{"name", "S"}, {"led", "a::zero"}}}}}, "not a brightness of 1 or more"},
      {{{"switches", {{{"name", std::string(70, 'n')}, {"led", "a:green:x"}}}}},
       "/leds/switches/0/name"},
      {{{"colour", 1}}, "/leds/colour: unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map.dump());
    EXPECT_NE(zqsim_load_machine(ledMachine(bed.root(), c.map).dump().c_str()), 0);
    EXPECT_NE(std::string(zqsim_last_error()).find(c.place), std::string::npos)
        << zqsim_last_error();
  }
  // No such directory exists under the testbed, so the error concerns the computer as a whole and
  // not an entry of the map.
  EXPECT_NE(zqsim_load_machine(ledMachine(bed.root() + "/none").dump().c_str()), 0);
  EXPECT_NE(std::string(zqsim_last_error()).find("this computer shows no LEDs"), std::string::npos)
      << zqsim_last_error();
  EXPECT_NE(zqsim_load_machine(R"({"leds": {}, "devices": []})"), 0);
}

}  // namespace
