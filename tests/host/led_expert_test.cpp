// The unchanged plug-in over a chassis of LED-class devices: what discovery makes of the LEDs,
// refreshes that see a change made behind the expert's back, applies that switch the LEDs, and
// the HRESULTs of a denied write and of an unplugged LED.
#include <gtest/gtest.h>

#include <map>

#include "HostFixture.h"
#include "LedTestbed.h"

using namespace zqtest;

namespace {

// Each base is the tag of row 0 and the rows follow by index: the value of light 1 is at
// 0x107D001. The count tag tells how many rows to read.
constexpr ULONG kLightCount = 0x107B000, kLightNames = 0x107C000, kLightValues = 0x107D000;
constexpr ULONG kSwitchCount = 0x107E000, kSwitchNames = 0x107F000, kSwitchValues = 0x1080000;
// A denied write and a removed LED give the same code, so the tests tell them apart by the step
// that failed, not by the value.
const HRESULT kDeniedOrRemoved = static_cast<HRESULT>(0x80040383);

using Values = std::map<std::string, ULONG>;

Values valuesOf(IqvSysPropertyBag* bag, ULONG countTag, ULONG nameBase, ULONG valueBase) {
  Values values;
  LONG count = 0;
  EXPECT_EQ(bag->GetInt32(countTag, &count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    ULONG value = 0;
    EXPECT_EQ(bag->GetString(nameBase + static_cast<ULONG>(i), &name), S_OK);
    EXPECT_EQ(bag->GetUInt32(valueBase + static_cast<ULONG>(i), &value), S_OK);
    std::string text;
    for (const OLECHAR* c = name; c != nullptr && *c != 0; ++c)
      text.push_back(static_cast<char>(*c));
    SysFreeString(name);
    values[text] = value;
  }
  return values;
}

Values lightsOf(IqvSysPropertyBag* bag) {
  return valuesOf(bag, kLightCount, kLightNames, kLightValues);
}
Values switchesOf(IqvSysPropertyBag* bag) {
  return valuesOf(bag, kSwitchCount, kSwitchNames, kSwitchValues);
}

class LedExpert : public PluginHost {
 protected:
  // The request names the light count alone, yet the tests read the on/off rows from the same bag,
  // so the answer has to carry more than the tag asked for.
  HRESULT refresh(IqvSysExpert2* expert, Ref<IqvSysPropertyBag>& bag) {
    const ULONG tag = kLightCount;
    return expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, bag.put());
  }

  // Light `index` of the item to `value` (0 off, 1 green, 2 yellow) through validate and apply.
  HRESULT apply(IqvSysExpert2* expert, ULONG index, ULONG value) {
    Ref<IqvSysPropertyBag4> bag = bagOf(expert);
    EXPECT_EQ(bag->SetUInt32(kLightValues + index, value), S_OK);
    Ref<IqvSysEnumPropertyTag> accepted;
    BSTR message = nullptr;
    EXPECT_EQ(expert->ValidateProperties(u"UserElements", bag.get(), accepted.put(), &message),
              S_OK);
    SysFreeString(message);
    BOOL flag = FALSE;
    return expert->ApplyProperties(u"UserElements", bag.get(), &flag);
  }

  LedTestbed bed;
};

TEST_F(LedExpert, DiscoveryMakesLightsOfPairsAndMulticolourLedsAndOnOffElementsOfTheRest) {
  bed.add("chassis:green:power", "255", "255");
  bed.add("chassis:yellow:power", "0", "255");
  bed.add("chassis:multicolor:status", "1", "1",
          {{"multi_index", "green yellow\n"}, {"multi_intensity", "0 1\n"}});
  bed.add("chassis:rgb:fault", "0", "255",
          {{"multi_index", "red green blue\n"}, {"multi_intensity", "0 0 0\n"}});
  bed.add("chassis:green:activity", "1", "1");  // green without a yellow partner
  bed.add("input3::capslock", "1", "1");
  bed.add("input5::capslock", "0", "1");  // two functions alike: named with their devices
  bed.add("mmc0::", "0", "1");            // no function: named by its device
  loadMachine(ledMachine(bed.root()));
  auto expert = newExpert();
  Ref<IqvSysPropertyBag4> bag = bagOf(expert.get());
  EXPECT_EQ(lightsOf(bag.get()), (Values{{"power", 1}, {"status", 2}}));
  EXPECT_EQ(switchesOf(bag.get()), (Values{{"activity", 1},
                                           {"fault", 0},
                                           {"input3:capslock", 1},
                                           {"input5:capslock", 0},
                                           {"mmc0", 0}}));
}

TEST_F(LedExpert, RefreshSeesAChangeMadeOnTheHardwareAndApplySwitchesTheLeds) {
  bed.add("chassis:green:power", "0", "255");
  bed.add("chassis:yellow:power", "0", "255");
  bed.add("chassis::buzzer", "0", "1");
  loadMachine(ledMachine(bed.root()));
  auto expert = newExpert();
  EXPECT_EQ(lightsOf(bagOf(expert.get()).get()), (Values{{"power", 0}}));

  bed.set("chassis:yellow:power", "brightness", "40\n");  // another program
  bed.set("chassis::buzzer", "brightness", "1\n");
  Ref<IqvSysPropertyBag> bag;
  ASSERT_EQ(refresh(expert.get(), bag), S_OK);
  EXPECT_EQ(lightsOf(bag.get()), (Values{{"power", 2}}));
  EXPECT_EQ(switchesOf(bag.get()), (Values{{"buzzer", 1}}));

  ASSERT_EQ(apply(expert.get(), 0, 1), S_OK);
  EXPECT_EQ(bed.read("chassis:green:power", "brightness"), "255\n");
  EXPECT_EQ(bed.read("chassis:yellow:power", "brightness"), "0\n");
  ASSERT_EQ(apply(expert.get(), 0, 0), S_OK);
  EXPECT_EQ(bed.read("chassis:green:power", "brightness"), "0\n");
  EXPECT_EQ(bed.read("chassis:yellow:power", "brightness"), "0\n");
  EXPECT_EQ(bed.read("chassis::buzzer", "brightness"), "1\n")
      << "an apply of the lights leaves on/off elements alone";
}

TEST_F(LedExpert, ADeniedWriteAndAnUnpluggedLedFailTheCallWithoutAStaleAnswer) {
  bed.add("chassis:green:power", "0", "255");
  bed.add("chassis:yellow:power", "0", "255");
  bed.add("chassis::buzzer", "0", "1");
  // Mode 0444 still lets the LEDs be read, so discovery finds the light as usual and the refusal
  // comes from the write.
  for (const char* led : {"chassis:green:power", "chassis:yellow:power"})
    ASSERT_EQ(chmod(bed.file(led, "brightness").c_str(), 0444), 0);
  loadMachine(ledMachine(bed.root()));
  auto expert = newExpert();
  {
    // Permission bits do not hold back root, so the apply runs as another user. The scope ends
    // before the files are read and changed again.
    ActingAsOtherUser other;
    EXPECT_EQ(apply(expert.get(), 0, 1), kDeniedOrRemoved);
  }
  // The text is what the testbed stored, without the newline that a driver write adds, so it shows
  // that no write took place.
  EXPECT_EQ(bed.read("chassis:green:power", "brightness"), "0");

  bed.remove("chassis::buzzer");
  Ref<IqvSysPropertyBag> bag;
  EXPECT_EQ(refresh(expert.get(), bag), kDeniedOrRemoved);
  // A failed refresh hands out no bag, so a host cannot mistake earlier values for current ones.
  EXPECT_EQ(bag.get(), nullptr);
  bed.add("chassis::buzzer", "1", "1");
  ASSERT_EQ(refresh(expert.get(), bag), S_OK) << "plugged in again, the chassis answers";
  EXPECT_EQ(switchesOf(bag.get()), (Values{{"buzzer", 1}}));
}

}  // namespace
