// The built-in default chassis: one device on neither PCI nor USB that publishes both driver
// interfaces.
#include "Machine.h"

#include <string>

#include "zqprotocol/zqBusTypes.h"

namespace zqplatform::sim {

// The caller gets a pointer into a string that this function keeps for the rest of the process, so
// it must not free it, and every call returns the same pointer.
const char* defaultMachineJson() {
  // Built at run time on the first call, because the bus type is a number from the protocol header
  // that has to be spliced in between two raw literals. Raw literals leave backslashes alone, so
  // the doubled ones reach the JSON parser as escapes and the instance ID reads
  // ROOT\ZQLYXDRV\0000.
  static const std::string text = R"json({
  "devices": [
    {
      "instanceId": "ROOT\\ZQLYXDRV\\0000",
      "enumerator": "ROOT",
      "registry": {
        "BusProperties": { "busType": )json" +
                                  std::to_string(ZQ_BUS_TYPE_OTHER) +
                                  R"json( },
        "DeviceProperties": { "serialNumber": "ZQ-SIM-0001" }
      },
      "interfaces": [
        { "class": "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}" },
        { "class": "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}" }
      ],
      "chassis": {
        "elements": [
          { "name": "Power", "kind": 2, "user": true, "states": ["off", "green", "yellow"], "active": [1] },
          { "name": "Status", "kind": 2, "user": true, "states": ["off", "green", "yellow"], "active": [2] },
          { "name": "Access", "kind": 2, "user": true, "states": ["off", "green", "yellow"], "active": [0] },
          { "name": "Buzzer", "kind": 1, "user": true, "states": ["on"], "active": [] },
          { "name": "FanFault", "kind": 2, "user": false, "states": ["off", "green", "yellow"], "active": [0] },
          { "name": "Temperature", "kind": 3, "user": true, "states": ["normal", "high"], "active": [0] }
        ]
      }
    }
  ]
})json";
  return text.c_str();
}

}  // namespace zqplatform::sim
