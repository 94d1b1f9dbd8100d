// Device discovery: identity strings of PCI, USB and other buses, registry queries, device paths
// and PCI slot paths on small device trees.
#include <gtest/gtest.h>

#include "MachineBuilder.h"
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqxalt/nXALTDevice.h"
#include "zqxalt/tDeviceInterfaceIterator.h"
#include "zqxalt/tWinRegistryKey.h"

using namespace zqtest;
using namespace nZQXALT000;
using nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::kElementInterfaceClass;

namespace {

// Builds a device with one element interface. A null busProperties leaves out the registry
// altogether. The extra keys are set last and replace whole top-level values: a "registry" among
// them discards the one made from busProperties, so such a caller must repeat the bus values.
json deviceWith(const std::string& id, json busProperties, json extra = json::object()) {
  json device = {{"instanceId", id},
                 {"interfaces", json::array({{{"class", zqtest::kElementClass}}})}};
  if (!busProperties.is_null()) device["registry"] = {{"BusProperties", busProperties}};
  for (const auto& item : extra.items()) device[item.key()] = item.value();
  return device;
}

// A new iterator already stands on the first device, so no step is needed before the identity is
// built. Errors become text such as "error -52006", which lets one string in the test table
// describe success and failure alike.
std::string identityOfFirst() {
  tStatus status;
  tDeviceInterfaceIterator devices(kElementInterfaceClass, &status);
  tBasicString identity;
  devices.buildIdentity(identity, &status);
  return status.isError() ? "error " + std::to_string(status.code) : std::string(identity.view());
}

TEST(Discovery, IdentityStringsOfEachBus) {
  const json usb = {{"busType", 0x20757362},
                    {"usbVendorID", 0xABCD},
                    {"usbProductID", 0x0102},
                    {"usbRevision", 0x0100}};
  // The base is taken by value, so each case changes its own copy and usb stays as it is.
  auto with = [](json base, json more) {
    for (const auto& item : more.items()) base[item.key()] = item.value();
    return base;
  };
  struct Case {
    json device;
    std::string identity;
  };
  // An absent serial number gives NOSERIAL, and the serial "BUS" yields to the one in
  // DeviceProperties. An absent interface number only drops the MI part, but one that cannot be
  // read fails the whole identity. Four hex digits are a minimum, so 0x123456 prints in full. Bus
  // type 7 gives an empty identity without an error, while a missing type and one of five bytes
  // are errors.
  const Case cases[] = {
      {deviceWith("USB\\A", with(usb, {{"usbSerialNumber", "A1B2"}})),
       "USB:VID_ABCD&PID_0102&REV_0100/A1B2"},
      {deviceWith("USB\\A", usb), "USB:VID_ABCD&PID_0102&REV_0100/NOSERIAL"},
      {deviceWith("USB\\A", with(usb, {{"usbInterfaceNumber", 2}})),
       "USB:VID_ABCD&PID_0102&REV_0100&MI_02/NOSERIAL"},
      {deviceWith("USB\\A", with(usb, {{"usbSerialNumber", "BUS"}}),
                  {{"registry",
                    {{"BusProperties", with(usb, {{"usbSerialNumber", "BUS"}})},
                     {"DeviceProperties", {{"serialNumber", "SN-1"}}}}}}),
       "USB:VID_ABCD&PID_0102&REV_0100/SN-1"},
      {deviceWith("USB\\A", with(usb, {{"usbInterfaceNumber", {{"windowsError", 5}}}})),
       "error -52009"},
      {deviceWith("USB\\A", with(usb, {{"usbVendorID", 0x123456}})),
       "USB:VID_123456&PID_0102&REV_0100/NOSERIAL"},
      {deviceWith("ROOT\\A", {{"busType", 7}}), ""},
      {deviceWith("ROOT\\A", nullptr), "error -52006"},
      {deviceWith("ROOT\\A", {{"other", 1}}), "error -52006"},
      {deviceWith("ROOT\\A", {{"busType", {{"hex", "0102030405"}}}}), "error -52019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.dump());
    loadMachine(machineOf({c.device}));
    EXPECT_EQ(identityOfFirst(), c.identity);
  }
}

// Builds a chain of root, bridge and device, with the bridge below the last root. An address holds
// the device number in its high word and the function in its low word, and a slot path prints
// device * 8 + function: 0x1C0000 gives 0x1C * 8 + 0 = E0, and 0x20001 gives 2 * 8 + 1 = 11.
json pciTree(int rootBridges, bool acpiRoot = true) {
  json devices = json::array();
  for (int i = 0; i < rootBridges; ++i)
    devices.push_back({{"instanceId", "ACPI\\PNP0A08\\" + std::to_string(i)},
                       {"enumerator", acpiRoot ? "ACPI" : "ROOT"}});
  // Hanging the bridge below the last root makes the root's position show in the path: with two
  // roots the second field is 01.
  const std::string root = "ACPI\\PNP0A08\\" + std::to_string(rootBridges - 1);
  devices.push_back({{"instanceId", "PCI\\VEN_8086&DEV_1C10\\3&1"},
                     {"parent", root},
                     {"enumerator", "PCI"},
                     {"address", 0x1C0000}});
  devices.push_back(deviceWith(
      "PCI\\VEN_ABCD&DEV_0102\\4&2",
      {{"busType", 0x20706369},
       {"pciVendorID", 0xABCD},
       {"pciDeviceID", 0x0102},
       {"pciSubsystemVendorID", 0xABCD},
       {"pciSubsystemID", 0x0304},
       {"pciRevision", 1}},
      {{"parent", "PCI\\VEN_8086&DEV_1C10\\3&1"}, {"enumerator", "PCI"}, {"address", 0x20001}}));
  return machineOf(devices);
}

TEST(Discovery, PciIdentityWithTheSlotPath) {
  loadMachine(pciTree(1));
  EXPECT_EQ(identityOfFirst(), "PCI:VEN_ABCD&DEV_0102&SUBSYS_ABCD0304&REV_01/0000:00:E0:11");
  loadMachine(pciTree(2));
  EXPECT_EQ(identityOfFirst(), "PCI:VEN_ABCD&DEV_0102&SUBSYS_ABCD0304&REV_01/0000:01:E0:11")
      << "the second root bridge";
  // The same tree with two roots, but the field falls back to 00 because the root's enumerator is
  // ROOT.
  loadMachine(pciTree(2, false));
  EXPECT_EQ(identityOfFirst(), "PCI:VEN_ABCD&DEV_0102&SUBSYS_ABCD0304&REV_01/0000:00:E0:11")
      << "a root that is not ACPI";
}

TEST(Discovery, SlotPathSizeQueryAndItsCache) {
  loadMachine(pciTree(1));
  tStatus status;
  tDeviceInterfaceIterator devices(kElementInterfaceClass, &status);
  char buffer[32];
  // The fill shows that a query with a capacity of 0 writes nothing to the buffer.
  std::memset(buffer, 'x', sizeof buffer);
  uint64_t size = 0;
  tStatus query;
  // Asking with no room is the way to learn the size: the status says that the buffer is too
  // small, and size receives 14, the 13 characters of "0000:00:E0:11" and the NUL.
  devices.getValue("BusProperties", "pciSlotPath", buffer, 0, &size, &query);
  EXPECT_EQ(query.code, kStatusBufferTooSmall);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(buffer[0], 'x');
  // The cache answers without walking the tree again: even a new machine does not change it.
  loadMachine(machineOf({}));
  // The size query left an error in its own status, so the read gets a new one. It passes exactly
  // the 14 bytes reported, and the size pointer may be null.
  tStatus read;
  devices.getValue("BusProperties", "pciSlotPath", buffer, static_cast<uint32_t>(size), nullptr,
                   &read);
  EXPECT_EQ(read.code, 0);
  EXPECT_STREQ(buffer, "0000:00:E0:11");
}

TEST(Discovery, OpensTheFirstDeviceOfAnotherBus) {
  // Takes the device list out of the finished machine so that two more devices can follow the PCI
  // one.
  json first = pciTree(1)["devices"];
  // This device has no BusProperties, so building its identity is an error. The search must go on
  // past it and still end with status 0.
  first.push_back(deviceWith("ROOT\\NOBUS\\0", nullptr));
  first.push_back(deviceWith("ROOT\\ZQ\\1", {{"busType", 7}}));
  loadMachine(machineOf(first));
  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement proxy;
  tStatus status;
  nXALTDevice::openDeviceInterface(kElementInterfaceClass, tBasicString(), proxy, &status);
  EXPECT_EQ(status.code, 0) << "the skipped devices leave no trace in the status";
  EXPECT_TRUE(proxy.isOpen());
}

// Each case opens with an empty identity. The expected code and the state of the proxy are checked
// together, since a failure must leave the proxy closed.
TEST(Discovery, FailuresOfOpening) {
  struct Case {
    json machine;
    int32_t code;
    bool opened = false;
  };
  // A device that is not present counts as no device at all. The last two cases mark the limit for
  // the length of a path: 252 characters are refused and 251 still open.
  const Case cases[] = {
      {machineOf({}), kStatusDeviceNotPresent},
      {machineOf({deviceWith("ROOT\\A", {{"busType", 7}}, {{"present", false}})}),
       kStatusDeviceNotPresent},
      {machineOf({deviceWith("ROOT\\A", {{"busType", 7}},
                             {{"interfaces", json::array({{{"class", zqtest::kElementClass},
                                                           {"path", std::string(252, 'p')}}})}})}),
       kStatusBufferTooSmall},
      {machineOf({deviceWith("ROOT\\A", {{"busType", 7}},
                             {{"interfaces", json::array({{{"class", zqtest::kElementClass},
                                                           {"path", std::string(251, 'p')}}})}})}),
       0, true},
  };
  for (const Case& c : cases) {
    loadMachine(c.machine);
    nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement proxy;
    tStatus status;
    nXALTDevice::openDeviceInterface(kElementInterfaceClass, tBasicString(), proxy, &status);
    // The dump is cut to 80 characters to keep the long paths out of the failure message.
    EXPECT_EQ(status.code, c.code) << c.machine.dump().substr(0, 80);
    EXPECT_EQ(proxy.isOpen(), c.opened);
  }
}

TEST(Discovery, RegistryQueriesAndStringValues) {
  loadMachine(machineOf({deviceWith(
      "ROOT\\A", {{"busType", 7}, {"text", "abc"}, {"empty", ""}},
      {{"registry",
        {{"BusProperties", {{"busType", 7}, {"text", "abc"}, {"raw", {{"hex", ""}}}}}}}})}));
  tStatus status;
  tDeviceInterfaceIterator devices(kElementInterfaceClass, &status);
  uint64_t size = 0;
  // The size query is expected to fail, so it has a status of its own and the later calls can go
  // on using the first one.
  tStatus sizeOnly;
  devices.getValue("BusProperties", "busType", nullptr, 0, &size, &sizeOnly);
  EXPECT_EQ(sizeOnly.code, kStatusBufferTooSmall);
  EXPECT_EQ(size, 4u);
  tBasicString text;
  text.append("x=", &status);
  // The stored string ends in a NUL that must not be counted: 2 characters of "x=" and 3 of "abc"
  // give a length of 5.
  devices.appendStringValue(true, text, "text", &status);
  EXPECT_EQ(text.view(), "x=abc") << "without the NUL";
  EXPECT_EQ(text.length(), 5u);
  // The value "raw" exists but has zero bytes, which is a success, unlike a missing value.
  devices.appendStringValue(true, text, "raw", &status);
  EXPECT_EQ(text.view(), "x=abc") << "an empty value appends nothing";
  EXPECT_EQ(status.code, 0);
  // Comes last because it leaves an error in the shared status. The text gathered so far must
  // survive the failure.
  devices.appendStringValue(true, text, "missing", &status);
  EXPECT_EQ(status.code, kStatusNotFound);
  EXPECT_EQ(text.view(), "x=abc");
}

}  // namespace
