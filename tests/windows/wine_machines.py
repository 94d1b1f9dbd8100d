#!/usr/bin/env python3
"""Writes the machine descriptions of the Wine driver test into a folder: each is installed under
Wine as real devices of the test driver and loaded by the Linux build as a simulated machine.

default.json  the default chassis, behind a USB chassis and one installed but not present
many.json     64 lights and 8 on/off elements
FAULT.json    the default chassis alone, with one fault of the driver
faults.txt    one line per fault: its name and the exit code of `zqhost show` under it

usage: wine_machines.py FOLDER
"""
import json
import sys

ENUMERATOR = "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"
ELEMENT = "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"
BUS_USB = 0x20757362


def device(number, elements, bus=None, present=True, faults=()):
    bus = bus or {"busType": 7}
    return {"instanceId": f"ROOT\\ZQTESTCHASSIS\\{number:04}", "present": present,
            "registry": {"BusProperties": bus},
            "interfaces": [{"class": ENUMERATOR}, {"class": ELEMENT}],
            "chassis": {"elements": elements, "faults": list(faults)}}


def light(name, active, user=True):
    return {"name": name, "kind": 2, "user": user, "states": ["off", "green", "yellow"], "active": active}


DEFAULT = [light("Power", [1]), light("Status", [2]), light("Access", [0]),
           {"name": "Buzzer", "kind": 1, "user": True, "states": ["on"], "active": []},
           light("FanFault", [0], user=False),
           {"name": "Temperature", "kind": 3, "user": True, "states": ["normal", "high"], "active": [0]}]

# Discovery passes over a device whose bus is USB and over one that is not present; each has a
# chassis of its own names, so that opening either shows in every command.
USB = {"busType": BUS_USB, "usbVendorID": 0xABCD, "usbProductID": 0x0102, "usbRevision": 0x0100,
       "usbSerialNumber": "A1B2"}
DISCOVERY = [device(0, [light("UsbPower", [2])], bus=USB),
             device(1, [light("AbsentPower", [2])], present=False),
             device(2, DEFAULT)]

MANY = [light(f"L{i:02}", [i % 3]) for i in range(64)] + \
       [{"name": f"S{i}", "kind": 1, "user": True, "states": ["on"], "active": [0] if i % 2 else []} for i in range(8)]


def twice(fault, requests_per_start):
    """A fault of the enumerator, which only a start of the expert asks: zqhost's start meets it,
    the round's first start passes, and its second start, over a running expert, meets it again."""
    return [dict(fault, times=1), dict(fault, times=1, after=requests_per_start)]


# The reads of the default chassis ask the state of Power's state 0 once each: zqhost's read and
# the round's first read meet a fault there, the round's re-read does not.
def on_power(fault):
    return [dict({"interface": "element", "method": 0, "element": 0, "state": 0, "times": 2}, **fault)]


# Name, faults, exit code of `zqhost show`. Each driver status and Windows error is chosen so that
# the expert's tables give it an HRESULT of its own where they can (the expected outputs show
# which HRESULT each gives).
FAULTS = [
    ("count-status", twice({"interface": "enumerator", "method": 0, "status": -52027}, 1), 1),
    ("size-denied", twice({"interface": "enumerator", "method": 1, "windowsError": 5}, 6), 1),
    ("description-cut", twice({"interface": "enumerator", "method": 2, "bytes": 0}, 6), 1),
    ("state-denied", on_power({"windowsError": 5}), 1),
    ("state-no-memory", on_power({"windowsError": 8}), 1),
    ("state-not-supported", on_power({"windowsError": 50}), 1),
    ("state-not-found", on_power({"windowsError": 2}), 1),
    ("state-refused", on_power({"status": -52027}), 1),
    ("state-failed", on_power({"windowsError": 31}), 1),
    ("state-driver-denied", on_power({"status": -52009}), 1),
    ("state-cut", on_power({"bytes": 4}), 1),
    ("state-pending", on_power({"pending": True}), 0),
    ("state-late", on_power({"late": True}), 0),
]


def main():
    folder = sys.argv[1]

    def write(name, devices):
        with open(f"{folder}/{name}.json", "w") as out:
            json.dump({"devices": devices}, out)

    write("default", DISCOVERY)
    write("many", [device(0, MANY)])
    with open(f"{folder}/faults.txt", "w") as out:
        for name, faults, code in FAULTS:
            write(name, [device(0, DEFAULT, faults=faults)])
            out.write(f"{name} {code}\n")


if __name__ == "__main__":
    main()
