"""zqhost serve driven by the standard Redfish clients (redfishtool, sushy, curl) and by plain HTTP.

Each test case starts its own service on a free loopback port, on a simulated machine and state
file of its own, and checks what `zqhost show` in another process sees afterwards.
Run by CTest with the environment variables ZQHOST (the tool) and REDFISH_REFERENCE (the folder of
the DMTF schemas and registries; the schema test is skipped when it is missing, and fails when
CI=true).
"""
import base64
import fcntl
import http.client
import json
import os
import re
import select
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from serve_process import ServeProcess, make_certificate  # noqa: E402

ZQHOST = os.environ["ZQHOST"]
REFERENCE = os.environ.get("REDFISH_REFERENCE", "")
PASSWORD = "correct horse battery"

MACHINE = {"devices": [{
    "instanceId": "ROOT\\ZQLYXDRV\\0000",
    "registry": {"BusProperties": {"busType": 7}},
    "interfaces": [{"class": "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"},
                   {"class": "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}],
    "chassis": {"elements": [
        {"name": "Power", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": [1]},
        {"name": "Status", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": [0]},
        {"name": "Buzzer", "kind": 1, "user": True, "states": ["on"], "active": []}]}}]}


class Service:
    """One `zqhost serve` with its own machine, state file and users file."""

    def __init__(self, *arguments, tls=None, user="ops", machine=MACHINE, users=None, state="state.json"):
        self.folder = tempfile.mkdtemp(prefix="zqserve-")
        self.machine = os.path.join(self.folder, "machine.json")
        with open(self.machine, "w") as out:
            json.dump(machine, out)
        # The switching lock is in the runtime folder: one of its own keeps other runs on this computer out.
        self.env = dict(os.environ, ZQSIM_STATE=os.path.join(self.folder, state), ZQSIM_QUIET="1", ZQSIM_MACHINE="",
                        XDG_RUNTIME_DIR=self.folder)
        self.users = users or os.path.join(self.folder, "users")
        self.user = user
        if user is not None:
            self.run("serve", "--add-user", user, "--users", self.users, stdin=PASSWORD + "\n")
        command = ["--machine", self.machine, "--listen", "127.0.0.1:0", "--users", self.users, *arguments]
        if tls:
            command += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.served = ServeProcess(ZQHOST, command, self.env)
        self.process = self.served.process
        self.url = self.served.url  # http://127.0.0.1:PORT/redfish/v1/
        self.port = self.served.port
        self.chassis = self.served.chassis
        self.chassis_id = self.chassis.rsplit("/", 1)[1]

    def close(self):
        try:
            return self.served.stop()
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *arguments, stdin=None, check=True):
        done = subprocess.run([ZQHOST, *arguments], env=self.env, input=stdin, capture_output=True, text=True, timeout=60)
        if check and done.returncode != 0:
            raise AssertionError(" ".join(arguments) + ": " + done.stdout + done.stderr)
        return done

    def lights(self):
        """The lights as `zqhost show` in another process sees them."""
        shown = json.loads(self.run("show", "--json", "--machine", self.machine).stdout)
        return {light["name"]: light["colour"] for light in shown["lights"]}

    def request(self, method, path, body=None, headers=None, auth=True, raw=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        sent = dict(headers or {})
        if auth:
            sent["Authorization"] = basic(self.user, PASSWORD)
        if body is not None:
            raw = json.dumps(body)
        if raw is not None:
            sent.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=raw, headers=sent)
        answer = connection.getresponse()
        data = answer.read()
        connection.close()
        return answer.status, dict(answer.getheaders()), json.loads(data) if data else None


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def state(service, name):
    return service.request("GET", service.chassis)[2]["Oem"]["Zqlyx"]["Lights"][name]["State"]


class ServiceCase(unittest.TestCase):
    arguments = ()

    def setUp(self):
        self.service = Service(*self.arguments)

    def tearDown(self):
        self.assertEqual(self.service.close(), 0)


def missing(case, reason):
    """Skips `case` for a piece that is not here; in continuous integration (CI=true) every piece
    must be, so there it fails."""
    if os.environ.get("CI") == "true":
        case.fail(f"{reason} (CI=true)")
    case.skipTest(reason)


class Resources(ServiceCase):
    def test_every_resource_is_valid_against_the_schema_of_its_type(self):
        if not os.path.isdir(os.path.join(REFERENCE, "json-schema")):
            missing(self, "the DMTF schemas are not beside this checkout (../shared/redfish)")
        import jsonschema
        folder = os.path.join(REFERENCE, "json-schema")

        def load(uri):
            # A type names its minor version (v1_5_0); the folder holds that minor's latest errata.
            name = uri.rsplit("/", 1)[-1].split("#")[0]
            if not os.path.exists(os.path.join(folder, name)):
                stem, minor = name.rsplit("_", 1)[0], lambda f: int(f.rsplit("_", 1)[1].split(".")[0])
                name = max((f for f in os.listdir(folder) if f.startswith(stem + "_") and f.count(".") == 2), key=minor)
            with open(os.path.join(folder, name)) as source:
                return json.load(source)

        status, _, created = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                  {"UserName": "ops", "Password": PASSWORD}, auth=False)
        self.assertEqual(status, 201)
        paths = ["/redfish/v1/", "/redfish/v1/Chassis", self.service.chassis, "/redfish/v1/SessionService",
                 "/redfish/v1/SessionService/Sessions", created["@odata.id"], "/redfish/v1/EventService",
                 "/redfish/v1/AccountService", "/redfish/v1/AccountService/Accounts", "/redfish/v1/AccountService/Accounts/ops",
                 "/redfish/v1/AccountService/Roles", "/redfish/v1/AccountService/Roles/Operator", "/redfish/v1/JsonSchemas",
                 "/redfish/v1/JsonSchemas/ZqlyxChassis.v1_0_0"]
        resources = [self.service.request("GET", path)[2] for path in paths]
        resources.append(event_after(self.service, lambda: self.service.run("set", "Status=green", "--machine", self.service.machine)))
        for resource in resources:
            with self.subTest(resource=resource.get("@odata.id", resource["@odata.type"])):
                # "#Chassis.v1_14_0.Chassis" or, unversioned, "#ChassisCollection.ChassisCollection"
                *file, definition = resource["@odata.type"].lstrip("#").split(".")
                name = ".".join(file) + ".json"
                document = load(name)
                resolver = jsonschema.RefResolver(f"http://redfish.dmtf.org/schemas/v1/{name}", document, handlers={"http": load})
                schema = {"$ref": f"http://redfish.dmtf.org/schemas/v1/{name}#/definitions/{definition}"}
                jsonschema.Draft7Validator(schema, resolver=resolver).validate(resource)
        # The Oem object against the service's own JSON schema, as the service serves it.
        status, _, own = self.service.request("GET", "/redfish/v1/Schemas/ZqlyxChassis.v1_0_0.json", auth=False)
        self.assertEqual(status, 200)
        oem = resources[2]["Oem"]["Zqlyx"]
        jsonschema.Draft7Validator({"$ref": "#/definitions/ZqlyxChassis", **own}).validate(oem)
        with self.assertRaises(jsonschema.ValidationError):
            jsonschema.Draft7Validator({"$ref": "#/definitions/ZqlyxChassis", **own}).validate({**oem, "Fans": {}})

    def test_what_describes_the_service_needs_no_login_and_names_its_schemas(self):
        for path, kind in [("/redfish", "application/json"), ("/redfish/v1/odata", "application/json"),
                           ("/redfish/v1/$metadata", "application/xml"), ("/redfish/v1/Schemas/ZqlyxChassis_v1.xml", "application/xml")]:
            with self.subTest(path):
                connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=10)
                connection.request("GET", path)
                answer = connection.getresponse()
                body = answer.read().decode()
                connection.close()
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.getheader("Content-Type").startswith(kind))
        status, _, versions = self.service.request("GET", "/redfish", auth=False)
        self.assertEqual(versions, {"v1": "/redfish/v1/"})
        # $metadata names the Oem schema where the service serves it.
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=10)
        connection.request("GET", "/redfish/v1/$metadata")
        metadata = connection.getresponse().read().decode()
        connection.close()
        self.assertIn('Uri="/redfish/v1/Schemas/ZqlyxChassis_v1.xml"', metadata)
        status, headers, _ = self.service.request("GET", self.service.chassis)
        self.assertEqual(headers["Link"], "<http://redfish.dmtf.org/schemas/v1/Chassis.v1_14_0.json>; rel=describedby")
        self.assertEqual(headers["Allow"], "GET, HEAD, PATCH")

    def test_allowable_states_are_those_that_the_light_has(self):
        machine = json.loads(json.dumps(MACHINE))
        machine["devices"][0]["chassis"]["elements"][1]["states"] = ["off", "green"]
        service = Service(machine=machine)
        try:
            lights = service.request("GET", service.chassis)[2]["Oem"]["Zqlyx"]["Lights"]
            self.assertEqual(lights["Power"]["AllowableStates"], ["Off", "Green", "Yellow"])
            self.assertEqual(lights["Status"]["AllowableStates"], ["Off", "Green"])
            status, _, body = service.request("PATCH", service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Yellow"}}}}})
            self.assertEqual(status, 400, body)
            self.assertEqual(state(service, "Status"), "Off")
        finally:
            self.assertEqual(service.close(), 0)

    def test_an_element_of_no_states_is_an_off_light_that_takes_off_alone(self):
        machine = json.loads(json.dumps(MACHINE))
        machine["devices"][0]["chassis"]["elements"].append({"name": "Mute", "kind": 2, "user": True})
        service = Service(machine=machine)
        try:
            lights = service.request("GET", service.chassis)[2]["Oem"]["Zqlyx"]["Lights"]
            self.assertEqual(lights["Mute"], {"State": "Off", "AllowableStates": ["Off"]})
            status, _, body = service.request("PATCH", service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Mute": {"State": "Green"}}}}})
            self.assertEqual(status, 400, body)
            status, _, body = service.request("PATCH", service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Mute": {"State": "Off"}, "Power": {"State": "Yellow"}}}}})
            self.assertEqual(status, 200, body)
            self.assertEqual(state(service, "Power"), "Yellow")
        finally:
            self.assertEqual(service.close(), 0)

    def test_a_patch_that_the_state_file_refuses_names_the_cause(self):
        state_file = self.service.env["ZQSIM_STATE"]
        self.service.run("set", "Power=green", "--machine", self.service.machine)
        # The superuser writes any file but an immutable one; anyone else no read-only one.
        locked = subprocess.run(["chattr", "+i", state_file], capture_output=True).returncode == 0 if os.geteuid() == 0 else False
        if not locked:
            if os.geteuid() == 0:
                self.skipTest("chattr cannot make the state file immutable here")
            os.chmod(state_file, 0o400)
        try:
            status, _, body = self.service.request("PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Yellow"}}}}})
            self.assertEqual(status, 500, body)
            self.assertIn(state_file, body["error"]["message"])
            self.assertIn("cannot write the state file", body["error"]["message"])
            self.assertNotIn("it failed", body["error"]["message"])
        finally:
            if locked:
                subprocess.run(["chattr", "-i", state_file], check=True)
            else:
                os.chmod(state_file, 0o600)

    def test_headers_etag_and_if_match(self):
        status, headers, _ = self.service.request("GET", "/redfish/v1/", auth=False)
        self.assertEqual((status, headers["OData-Version"]), (200, "4.0"))
        self.assertTrue(headers["Content-Type"].startswith("application/json"))
        status, headers, _ = self.service.request("GET", self.service.chassis)
        self.assertEqual(headers["Cache-Control"], "no-store")
        before = headers["ETag"]
        self.assertTrue(before.startswith('W/"'))
        self.assertEqual(self.service.request("GET", self.service.chassis)[1]["ETag"], before)
        patch = {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Yellow"}}}}}
        status, headers, body = self.service.request("PATCH", self.service.chassis, patch, {"If-Match": before})
        self.assertEqual((status, body["Oem"]["Zqlyx"]["Lights"]["Power"]["State"]), (200, "Yellow"))
        self.assertNotEqual(headers["ETag"], before)
        stale = {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Off"}}}}}
        status, _, body = self.service.request("PATCH", self.service.chassis, stale, {"If-Match": before})
        self.assertEqual((status, body["error"]["@Message.ExtendedInfo"][0]["MessageId"]), (412, "Base.1.22.1.PreconditionFailed"))
        self.assertEqual(self.service.lights()["Power"], "yellow")

    def test_patches_and_a_zqhost_set_at_once_lose_neither_change(self):
        # PATCHes of Power keep coming while `zqhost set` switches Status in another process: an
        # apply that read Status before the set and wrote after it would turn Status off again.
        for _ in range(8):
            self.service.run("set", "Power=off", "Status=off", "--machine", self.service.machine)
            setter = subprocess.Popen([ZQHOST, "set", "Status=green", "--machine", self.service.machine], env=self.service.env,
                                      stdout=subprocess.DEVNULL)
            patch = {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Yellow"}}}}}
            while setter.poll() is None:
                self.assertEqual(self.service.request("PATCH", self.service.chassis, patch)[0], 200)
            self.assertEqual(setter.returncode, 0)
            self.assertEqual(self.service.lights(), {"Power": "yellow", "Status": "green"})

    def test_a_session_lets_in_until_it_is_deleted(self):
        status, headers, body = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                     {"UserName": "ops", "Password": PASSWORD}, auth=False)
        self.assertEqual(status, 201)
        token = {"X-Auth-Token": headers["X-Auth-Token"]}
        self.assertEqual(len(bytes.fromhex(headers["X-Auth-Token"])), 16)
        self.assertEqual(headers["Location"], body["@odata.id"])
        self.assertEqual(self.service.request("GET", self.service.chassis, headers=token, auth=False)[0], 200)
        self.assertEqual(self.service.request("DELETE", headers["Location"], headers=token, auth=False)[0], 204)
        self.assertEqual(self.service.request("GET", self.service.chassis, headers=token, auth=False)[0], 401)


class IdleSessions(ServiceCase):
    arguments = ("--session-timeout", "1")

    def test_a_session_ends_when_idle_and_lives_while_used(self):
        status, headers, _ = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                  {"UserName": "ops", "Password": PASSWORD}, auth=False)
        token = {"X-Auth-Token": headers["X-Auth-Token"]}
        for _ in range(4):  # used every half second, it outlives its idle time
            time.sleep(0.5)
            self.assertEqual(self.service.request("GET", self.service.chassis, headers=token, auth=False)[0], 200)
        time.sleep(2.5)
        self.assertEqual(self.service.request("GET", self.service.chassis, headers=token, auth=False)[0], 401)


class BadRequests(ServiceCase):
    def test_each_is_answered_with_its_status_and_message_and_switches_nothing(self):
        chassis = self.service.chassis
        light = lambda value: {"Oem": {"Zqlyx": {"Lights": {"Power": value}}}}
        wrong = {"Authorization": basic("ops", "not the password")}
        cases = [
            # name, method, path, raw body, headers, send credentials, status, MessageId
            ("malformed JSON", "PATCH", chassis, '{"Oem": {', {}, True, 400, "MalformedJSON"),
            ("not an object", "PATCH", chassis, '["IndicatorLED"]', {}, True, 400, "MalformedJSON"),
            ("unknown property", "PATCH", chassis, {"Colour": "Red"}, {}, True, 400, "PropertyUnknown"),
            ("unknown Oem part", "PATCH", chassis, {"Oem": {"Zqlyx": {"Fans": {}}}}, {}, True, 400, "PropertyUnknown"),
            ("state of wrong type", "PATCH", chassis, light({"State": 2}), {}, True, 400, "PropertyValueTypeError"),
            ("IndicatorLED of wrong type", "PATCH", chassis, {"IndicatorLED": True}, {}, True, 400, "PropertyValueTypeError"),
            ("light that does not exist", "PATCH", chassis, {"Oem": {"Zqlyx": {"Lights": {"Fan": {"State": "Green"}}}}}, {}, True,
             400, "PropertyValueNotInList"),
            ("state it does not have", "PATCH", chassis, light({"State": "Blue"}), {}, True, 400, "PropertyValueNotInList"),
            ("blinking", "PATCH", chassis, {"IndicatorLED": "Blinking"}, {}, True, 400, "PropertyValueNotInList"),
            ("read-only property", "PATCH", chassis, {"Id": "2"}, {}, True, 400, "PropertyNotWritable"),
            ("on/off element", "PATCH", chassis, {"Oem": {"Zqlyx": {"Switches": {"Buzzer": {"On": True}}}}}, {}, True, 400,
             "PropertyNotWritable"),
            ("two properties that disagree", "PATCH", chassis, {"IndicatorLED": "Off", "LocationIndicatorActive": True}, {}, True,
             400, "PropertyValueConflict"),
            ("one bad among good", "PATCH", chassis, {"IndicatorLED": "Off", "Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Pink"}}}}},
             {}, True, 400, "PropertyValueNotInList"),
            ("body over the limit", "PATCH", chassis, '{"Id": "' + "x" * 20000 + '"}', {}, True, 413, "PayloadTooLarge"),
            ("unknown URI", "GET", "/redfish/v1/Systems", None, {}, True, 404, "ResourceMissingAtURI"),
            ("method not taken", "DELETE", chassis, None, {}, True, 405, "OperationNotAllowed"),
            ("no credentials", "PATCH", chassis, {"IndicatorLED": "Off"}, {}, False, 401, "NoValidSession"),
            ("wrong password", "PATCH", chassis, {"IndicatorLED": "Off"}, wrong, False, 401, "NoValidSession"),
            ("unknown token", "GET", chassis, None, {"X-Auth-Token": "00" * 16}, False, 401, "NoValidSession"),
            ("login with a wrong password", "POST", "/redfish/v1/SessionService/Sessions", {"UserName": "ops", "Password": "x"}, {},
             False, 401, "NoValidSession"),
            ("login without a password", "POST", "/redfish/v1/SessionService/Sessions", {"UserName": "ops"}, {}, False, 400,
             "PropertyMissing"),
            ("another OData version", "GET", chassis, None, {"OData-Version": "4.1"}, True, 412, "HeaderInvalid"),
            ("a login that is not JSON", "POST", "/redfish/v1/SessionService/Sessions", '{"UserName": "ops", "Password": "x"}',
             {"Content-Type": "text/plain"}, False, 415, "HeaderInvalid"),
            ("a malformed Authorization header", "GET", chassis, None, {"Authorization": "Basic !!"}, False, 400,
             "HeaderInvalid"),
        ]
        before = self.service.lights()
        for name, method, path, body, headers, auth, status, message in cases:
            with self.subTest(name):
                raw = body if isinstance(body, str) else None if body is None else json.dumps(body)
                got, answer_headers, answer = self.service.request(method, path, headers=headers, auth=auth, raw=raw)
                self.assertEqual(got, status)
                self.assertIn(message, [info["MessageId"].rsplit(".", 1)[1] for info in answer["error"]["@Message.ExtendedInfo"]])
                self.assertTrue(answer["error"]["code"].startswith("Base.1.22.1."))
                if status == 405:
                    self.assertEqual(answer_headers["Allow"], "GET, HEAD, PATCH")
                if status == 401:
                    self.assertTrue(answer_headers["WWW-Authenticate"].startswith("Basic"))
                self.assertEqual(self.service.lights(), before)


    def test_idle_connections_do_not_keep_a_client_out(self):
        idle = [socket.create_connection(("127.0.0.1", self.service.port)) for _ in range(200)]
        try:
            status, _, _ = self.service.request("GET", self.service.chassis)
            self.assertEqual(status, 200)
        finally:
            for connection in idle:
                connection.close()


def call(service, method, path, user, password, body=None, source="127.0.0.1", headers=None):
    """A request as `user` from the loopback address `source`."""
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30, source_address=(source, 0))
    sent = {"Authorization": basic(user, password), **(headers or {})}
    if body is not None:
        sent["Content-Type"] = "application/json"
    connection.request(method, path, body=None if body is None else json.dumps(body), headers=sent)
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    return answer.status, dict(answer.getheaders()), json.loads(data) if data else None


class Accounts(ServiceCase):
    ACCOUNTS = "/redfish/v1/AccountService/Accounts"

    def add(self, name, role):
        status, headers, made = self.service.request("POST", self.ACCOUNTS, {"UserName": name, "Password": PASSWORD, "RoleId": role})
        self.assertEqual(status, 201, made)
        self.assertEqual(headers["Location"], self.ACCOUNTS + "/" + name)
        return made

    def test_each_role_does_what_its_privileges_allow(self):
        self.add("reader", "ReadOnly")
        self.add("operator", "Operator")
        off = {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Off"}}}}}
        green = {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Green"}}}}}
        # name, user, method, path, body, status
        cases = [
            ("a reader reads the chassis", "reader", "GET", self.service.chassis, None, 200),
            ("a reader does not switch", "reader", "PATCH", self.service.chassis, off, 403),
            ("an operator switches", "operator", "PATCH", self.service.chassis, off, 200),
            ("a reader sees the roles", "reader", "GET", "/redfish/v1/AccountService/Roles/Administrator", None, 200),
            ("a reader does not read another's account", "reader", "GET", self.ACCOUNTS + "/operator", None, 403),
            ("a reader reads its own account", "reader", "GET", self.ACCOUNTS + "/reader", None, 200),
            ("an operator does not add accounts", "operator", "POST", self.ACCOUNTS,
             {"UserName": "x1", "Password": PASSWORD, "RoleId": "Administrator"}, 403),
            ("a reader does not raise its own role", "reader", "PATCH", self.ACCOUNTS + "/reader", {"RoleId": "Administrator"}, 403),
            ("an operator does not delete an account", "operator", "DELETE", self.ACCOUNTS + "/reader", None, 403),
            ("a predefined role is not changed", "ops", "PATCH", "/redfish/v1/AccountService/Roles/ReadOnly",
             {"AssignedPrivileges": ["Login"]}, 405),
        ]
        for name, user, method, path, body, status in cases:
            with self.subTest(name):
                self.assertEqual(call(self.service, method, path, user, PASSWORD, body)[0], status)
        self.assertEqual(self.service.lights()["Power"], "off")
        # Each sees only their own sessions unless they manage users.
        tokens = {}
        for user in ("reader", "ops"):
            status, headers, _ = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                      {"UserName": user, "Password": PASSWORD}, auth=False)
            self.assertEqual(status, 201)
            tokens[user] = headers["Location"]
        members = lambda user: [m["@odata.id"] for m in call(self.service, "GET", "/redfish/v1/SessionService/Sessions", user, PASSWORD)[2]["Members"]]
        self.assertEqual(members("reader"), [tokens["reader"]])
        self.assertEqual(sorted(members("ops")), sorted(tokens.values()))
        self.assertEqual(call(self.service, "DELETE", tokens["ops"], "reader", PASSWORD)[0], 403)
        self.assertEqual(call(self.service, "DELETE", tokens["reader"], "ops", PASSWORD)[0], 204)

    def test_accounts_are_made_changed_and_removed_and_kept_in_the_users_file(self):
        made = self.add("newcomer", "ReadOnly")
        self.assertEqual((made["RoleId"], made["Password"]), ("ReadOnly", None))
        self.assertEqual(self.service.request("POST", self.ACCOUNTS, {"UserName": "newcomer", "Password": PASSWORD, "RoleId": "ReadOnly"})[0], 409)
        self.assertEqual(self.service.request("POST", self.ACCOUNTS, {"UserName": "short", "Password": "1234567", "RoleId": "ReadOnly"})[0], 400)
        self.assertEqual(self.service.request("POST", self.ACCOUNTS, {"UserName": "x2", "Password": PASSWORD, "RoleId": "Root"})[0], 400)
        # Its own password with ConfigureSelf; the old one no longer lets in, a stale ETag is refused.
        path = self.ACCOUNTS + "/newcomer"
        etag = call(self.service, "GET", path, "newcomer", PASSWORD)[1]["ETag"]
        self.assertEqual(call(self.service, "PATCH", path, "newcomer", PASSWORD, {"Password": "a new password"},
                              headers={"If-Match": etag})[0], 200)
        self.assertEqual(call(self.service, "GET", path, "newcomer", PASSWORD)[0], 401)
        self.assertEqual(call(self.service, "PATCH", path, "newcomer", "a new password", {"Password": "another one!"},
                              headers={"If-Match": etag})[0], 412)
        self.assertEqual(call(self.service, "PATCH", path, "newcomer", "a new password", {"Password": "x", "Bogus": 1})[0], 400)
        # The file keeps it: a restarted service lets it in with its role.
        with open(self.service.users) as source:
            self.assertIn("newcomer:ReadOnly:pbkdf2-sha256$", source.read())
        self.assertEqual(self.service.request("DELETE", path)[0], 204)
        self.assertEqual(call(self.service, "GET", self.service.chassis, "newcomer", "a new password")[0], 401)
        # The last administrator stays.
        self.assertEqual(self.service.request("DELETE", self.ACCOUNTS + "/ops")[0], 409)

    def test_an_old_users_file_makes_administrators_and_add_user_takes_a_role(self):
        line = open(self.service.users).read().splitlines()[-1]
        name, role, stored = line.split(":", 2)
        with open(self.service.users, "w") as out:
            out.write(f"old:{stored}\n")
        self.service.run("serve", "--add-user", "viewer", "--role", "ReadOnly", "--users", self.service.users, stdin=PASSWORD + "\n")
        service = Service(user=None, users=self.service.users)
        try:
            self.assertEqual(call(service, "GET", "/redfish/v1/AccountService/Accounts/old", "old", PASSWORD)[2]["RoleId"], "Administrator")
            self.assertEqual(call(service, "GET", service.chassis, "viewer", PASSWORD)[0], 200)
            self.assertEqual(call(service, "PATCH", service.chassis, "viewer", PASSWORD, {"IndicatorLED": "Off"})[0], 403)
        finally:
            self.assertEqual(service.close(), 0)
        for arguments, stdin, code in [(["--add-user", ""], PASSWORD, 2), (["--add-user", "a b"], PASSWORD, 2),
                                       (["--add-user", "short"], "1234567", 1), (["--add-user", "x", "--role", "Root"], PASSWORD, 2)]:
            with self.subTest(arguments=arguments):
                done = self.service.run("serve", *arguments, "--users", self.service.users, stdin=stdin + "\n", check=False)
                self.assertEqual(done.returncode, code, done.stderr)


class Lockout(ServiceCase):
    arguments = ("--lockout-threshold", "3", "--lockout-duration", "3", "--lockout-reset-after", "3")

    def test_failures_lock_out_one_source_only(self):
        chassis = self.service.chassis
        for _ in range(3):
            self.assertEqual(call(self.service, "GET", chassis, "ops", "guess", source="127.0.0.2")[0], 401)
        # That source is refused without a check, saying for how long; another source still logs in.
        status, headers, answer = call(self.service, "GET", chassis, "ops", PASSWORD, source="127.0.0.2")
        self.assertEqual(status, 429)
        self.assertGreater(int(headers["Retry-After"]), 0)
        self.assertEqual(call(self.service, "GET", chassis, "ops", PASSWORD, source="127.0.0.1")[0], 200)
        deadline = time.monotonic() + 10
        while call(self.service, "GET", chassis, "ops", PASSWORD, source="127.0.0.2")[0] != 200:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.3)


class RotatingSources(ServiceCase):
    # A reset period long enough that the guesses below fall within one, however slow the machine.
    arguments = ("--lockout-threshold", "3", "--lockout-duration", "600", "--lockout-reset-after", "600")

    def test_rotating_source_addresses_buys_no_more_guesses(self):
        chassis = self.service.chassis
        self.assertEqual(call(self.service, "GET", chassis, "ops", PASSWORD, source="127.0.0.1")[0], 200)
        # Guesses from ever new sources: after 4 x threshold they are refused unchecked, while a
        # source that has logged in as the account before still gets in.
        answers = [call(self.service, "GET", chassis, "ops", "guess", source=f"127.0.9.{n}")[0] for n in range(1, 16)]
        self.assertEqual(answers.count(401), 12)
        self.assertEqual(answers[12:], [429] * 3)
        self.assertEqual(call(self.service, "GET", chassis, "ops", PASSWORD, source="127.0.0.1")[0], 200)


def exchange(port, raw, wait=20, tls_context=None):
    """Sends raw bytes on a new connection and returns everything the service sent until it closed the connection (the
    last request of `raw` asks it to) or went quiet for `wait` seconds."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=wait)
    if tls_context is not None:
        connection = tls_context.wrap_socket(connection, server_hostname="127.0.0.1")
    try:
        connection.sendall(raw)
        received = b""
        connection.settimeout(wait)
        while True:
            try:
                got = connection.recv(65536)
            except (socket.timeout, TimeoutError):
                break
            except ConnectionResetError:
                break
            if not got:
                break
            received += got
        return received
    finally:
        connection.close()


def statuses(received):
    """The statuses of the answers in what was received, in order (an answer's body ends without a line break)."""
    return [int(status) for status in re.findall(rb"HTTP/1\.[01] (\d{3}) ", received)]


class HttpRules(ServiceCase):
    def request_line(self, method, path, *fields, body=b"", last=True):
        """A request as sent; the last of a connection asks the service to close it after its answer."""
        fields = fields + (("Connection: close",) if last else ())
        head = f"{method} {path} HTTP/1.1\r\n".encode() + b"".join(f.encode() + b"\r\n" for f in fields)
        return head + b"\r\n" + body

    def test_malformed_smuggling_and_misdirected_requests_are_refused(self):
        auth = "Authorization: " + basic(self.service.user, PASSWORD)
        chassis = self.service.chassis
        cases = [
            # name, raw request, first status
            ("well formed", self.request_line("GET", chassis, "Host: 127.0.0.1", auth), 200),
            ("localhost with a port", self.request_line("GET", chassis, f"Host: localhost:{self.service.port}", auth), 200),
            ("IPv6 literal", self.request_line("GET", chassis, "Host: [::1]:8000", auth), 200),
            ("no Host", self.request_line("GET", chassis, auth), 400),
            ("two Hosts", self.request_line("GET", chassis, "Host: 127.0.0.1", "Host: 127.0.0.1", auth), 400),
            ("a rebound name", self.request_line("GET", "/redfish/v1/", "Host: attacker.example"), 421),
            ("a name with a bad port", self.request_line("GET", "/redfish/v1/", "Host: localhost:http"), 421),
            ("length and chunked", self.request_line("PATCH", chassis, "Host: 127.0.0.1", auth, "Content-Length: 4",
                                                     "Transfer-Encoding: chunked", body=b"0\r\n\r\n"), 400),
            ("chunked and length", self.request_line("PATCH", chassis, "Host: 127.0.0.1", auth, "Transfer-Encoding: chunked",
                                                     "Content-Length: 4", body=b"0\r\n\r\n"), 400),
            ("lengths that differ", self.request_line("PATCH", chassis, "Host: 127.0.0.1", auth, "Content-Length: 2",
                                                      "Content-Length: 3", body=b"{}x"), 400),
            ("a header line without a colon", self.request_line("GET", chassis, "Host: 127.0.0.1", "no colon here"), 400),
            ("a header over 16 KiB", self.request_line("GET", chassis, "Host: 127.0.0.1",
                                                       *[f"X-Filler-{i}: {'y' * 1000}" for i in range(20)]), 431),
            ("over 100 fields", self.request_line("GET", chassis, "Host: 127.0.0.1", *[f"X-F{i}: 1" for i in range(120)]), 431),
            ("an unknown method", self.request_line("BREW", chassis, "Host: 127.0.0.1", auth), 405),
        ]
        before = self.service.lights()
        for name, raw, status in cases:
            with self.subTest(name):
                self.assertEqual(statuses(exchange(self.service.port, raw))[:1], [status])
        self.assertEqual(self.service.lights(), before)

    def test_pipelined_requests_are_answered_in_order_and_an_unknown_method_keeps_the_connection(self):
        auth = "Authorization: " + basic(self.service.user, PASSWORD)
        raw = (self.request_line("GET", "/redfish/v1/", "Host: 127.0.0.1", last=False) +
               self.request_line("BREW", self.service.chassis, "Host: 127.0.0.1", auth, last=False) +
               self.request_line("GET", "/redfish/v1/Systems", "Host: 127.0.0.1", auth, last=False) +
               self.request_line("HEAD", self.service.chassis, "Host: 127.0.0.1", auth, last=False) +
               self.request_line("GET", self.service.chassis, "Host: 127.0.0.1", auth))
        received = exchange(self.service.port, raw)
        self.assertEqual(statuses(received), [200, 405, 404, 200, 200])
        self.assertTrue(received.rstrip().endswith(b"}"))  # the last answer came whole

    def test_a_name_given_with_host_name_is_taken(self):
        service = Service("--host-name", "bmc.example")
        try:
            for host, status in (("bmc.example", 200), ("BMC.example:443", 200), ("other.example", 421)):
                with self.subTest(host):
                    raw = self.request_line("GET", "/redfish/v1/", "Host: " + host)
                    self.assertEqual(statuses(exchange(service.port, raw))[:1], [status])
        finally:
            self.assertEqual(service.close(), 0)

    def test_a_port_in_use_is_refused_in_one_line(self):
        address = f"127.0.0.1:{self.service.port}"
        refused = subprocess.run([ZQHOST, "serve", "--machine", self.service.machine, "--listen", address,
                                  "--users", self.service.users], env=self.service.env, capture_output=True, text=True,
                                 timeout=30)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(len(refused.stderr.strip().splitlines()), 1, refused.stderr)
        self.assertIn("cannot listen on " + address, refused.stderr)
        self.assertEqual(self.service.request("GET", self.service.chassis)[0], 200)

    def test_a_header_sent_slowly_is_cut_off_at_its_deadline(self):
        connection = socket.create_connection(("127.0.0.1", self.service.port), timeout=30)
        try:
            started = time.monotonic()
            connection.sendall(b"GET /redfish/v1/ HTTP/1.1\r\n")
            closed = False
            while time.monotonic() - started < 20:
                try:
                    connection.sendall(b"X-Drip: 1\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                connection.settimeout(1)
                try:
                    if connection.recv(100) == b"":
                        closed = True
                        break
                except (socket.timeout, TimeoutError):
                    pass
            self.assertTrue(closed)
            self.assertLess(time.monotonic() - started, 13)  # the header's deadline is 10 seconds
        finally:
            connection.close()

    def test_an_idle_connection_is_closed_at_its_deadline(self):
        connection = socket.create_connection(("127.0.0.1", self.service.port), timeout=30)
        try:
            connection.sendall(self.request_line("GET", "/redfish/v1/", "Host: 127.0.0.1", last=False))
            received = b""
            while not received.rstrip().endswith(b"}"):
                received += connection.recv(65536)
            answered = time.monotonic()
            self.assertEqual(connection.recv(100), b"")  # the service closes it, silent
            self.assertGreater(time.monotonic() - answered, 4.5)  # idle between requests: 5 seconds
            self.assertLess(time.monotonic() - answered, 7.5)
        finally:
            connection.close()

    def test_answers_beyond_what_the_socket_takes_arrive_whole_to_a_slow_reader(self):
        # Answers that the socket cannot take at once are written as the client reads; the
        # connection then goes on to the next request. Sixty of about 100 kB each, unread for a
        # moment, are more than the socket's buffers hold.
        lights = [{"name": f"L{i}", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": [1]}
                  for i in range(2000)]
        machine = json.loads(json.dumps(MACHINE))
        machine["devices"][0]["chassis"]["elements"] = lights
        service = Service(machine=machine)
        try:
            auth = "Authorization: " + basic(service.user, PASSWORD)
            count = 60
            raw = b"".join(self.request_line("GET", service.chassis, "Host: 127.0.0.1", auth, last=n == count - 1)
                           for n in range(count))
            connection = socket.socket()
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            connection.settimeout(30)
            connection.connect(("127.0.0.1", service.port))
            try:
                connection.sendall(raw)
                time.sleep(1.5)  # the service meanwhile fills what the socket takes
                received = b""
                while got := connection.recv(65536):
                    received += got
            finally:
                connection.close()
            heads = re.findall(rb"HTTP/1\.1 (\d{3}) [^\r]*\r\n(.*?)\r\n\r\n", received, re.S)
            self.assertEqual([int(status) for status, _ in heads], [200] * count)
            bodies = re.split(rb"HTTP/1\.1 200 OK\r\n.*?\r\n\r\n", received, flags=re.S)[1:]
            for (_, head), body in zip(heads, bodies):
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                self.assertGreater(length, 50000)
                self.assertEqual(len(body), length)
                self.assertEqual(len(json.loads(body)["Oem"]["Zqlyx"]["Lights"]), 2000)
        finally:
            self.assertEqual(service.close(), 0)

class Redfishtool(ServiceCase):
    def redfishtool(self, *arguments):
        done = subprocess.run(["redfishtool", "-r", f"127.0.0.1:{self.service.port}", "-u", "ops", "-p", PASSWORD, "-S", "Never", *arguments],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_list_read_and_set_with_basic_and_with_a_session(self):
        listed = json.loads(self.redfishtool("Chassis", "list"))
        self.assertEqual([member["Id"] for member in listed["Members"]], [self.service.chassis_id])
        chassis = ["Chassis", "-I", self.service.chassis_id]
        self.assertEqual(json.loads(self.redfishtool(*chassis, "-P", "IndicatorLED")), {"IndicatorLED": "Lit"})
        self.redfishtool(*chassis, "setIndicatorLed", "Off")
        self.assertEqual(self.service.lights()["Power"], "off")
        self.redfishtool("-A", "Session", *chassis, "setIndicatorLed", "Lit")
        self.assertEqual(self.service.lights()["Power"], "yellow")
        self.redfishtool(*chassis, "patch", '{"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Green"}}}}}')
        self.assertEqual(self.service.lights(), {"Power": "yellow", "Status": "green"})
        self.assertEqual(self.service.request("GET", "/redfish/v1/SessionService/Sessions")[2]["Members"], [])


class Sushy(ServiceCase):
    def test_list_read_set_and_read_back(self):
        program = f"""
import sushy
from sushy import connector
url = "http://127.0.0.1:{self.service.port}"
s = sushy.Sushy(url, username="ops", password={PASSWORD!r}, connector=connector.Connector(url))
members = s.get_chassis_collection().get_members()
print([c.identity for c in members], members[0].indicator_led)
members[0].set_indicator_led(sushy.IndicatorLED.OFF)
print(s.get_chassis({self.service.chassis!r}).indicator_led)
"""
        done = subprocess.run(["/usr/bin/python3", "-c", program], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [f"['{self.service.chassis_id}'] IndicatorLED.LIT", "IndicatorLED.OFF"])
        self.assertEqual(self.service.lights()["Power"], "off")


def event_after(service, change):
    """The first event that a curl subscriber receives after `change` runs."""
    curl = subprocess.Popen(["curl", "-sN", "--max-time", "10", "-H", "Authorization: " + basic(service.user, PASSWORD),
                             f"http://127.0.0.1:{service.port}/redfish/v1/EventService/SSE"], stdout=subprocess.PIPE, text=True)
    try:
        assert curl.stdout.readline() == ": stream open\n"
        curl.stdout.readline()
        change()
        for line in curl.stdout:
            if line.startswith("data: "):
                return json.loads(line[len("data: "):])
        raise AssertionError("the stream ended without an event")
    finally:
        curl.kill()
        curl.wait()
        curl.stdout.close()


class Events(ServiceCase):
    def test_a_subscriber_sees_a_change_made_by_another_process(self):
        changed = lambda: self.service.run("set", "Status=yellow", "--machine", self.service.machine)
        began = time.monotonic()
        event = event_after(self.service, changed)
        self.assertLess(time.monotonic() - began, 10)
        record = event["Events"][0]
        self.assertEqual(record["MessageId"], "ResourceEvent.1.4.3.ResourceChanged")
        self.assertEqual(record["OriginOfCondition"], {"@odata.id": self.service.chassis})
        self.assertEqual(record["Oem"]["Zqlyx"]["Changes"],
                         [{"Element": "Status", "Property": "/Oem/Zqlyx/Lights/Status/State", "From": "Off", "To": "Yellow"}])
        self.assertEqual(state(self.service, "Status"), "Yellow")
        self.assertIn("LastChanged", self.service.request("GET", self.service.chassis)[2]["Oem"]["Zqlyx"]["Lights"]["Status"])

    def test_a_reconnect_with_last_event_id_receives_what_it_missed(self):
        def stream(last=None):
            headers = {"Authorization": basic(self.service.user, PASSWORD)}
            if last is not None:
                headers["Last-Event-ID"] = last
            connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=10)
            connection.request("GET", "/redfish/v1/EventService/SSE", headers=headers)
            return connection, connection.getresponse()

        def events(answer, count):
            found, current = [], None
            while len(found) < count:
                line = answer.fp.readline().decode()
                self.assertNotEqual(line, "", "the stream ended")
                if line.startswith("id: "):
                    current = line[4:].strip()
                elif line.startswith("data: "):
                    found.append((current, json.loads(line[6:])))
            return found

        connection, answer = stream()
        self.service.request("PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Green"}}}}})
        (first_id, first), = events(answer, 1)
        connection.close()
        # Two changes while away; a reconnect names the last event it saw and receives both, in order.
        for value in ("Yellow", "Off"):
            self.service.request("PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": value}}}}})
        connection, answer = stream(first_id)
        missed = events(answer, 2)
        connection.close()
        self.assertEqual([e["Events"][0]["Oem"]["Zqlyx"]["Changes"][0]["To"] for _, e in missed], ["Yellow", "Off"])
        self.assertEqual([int(i) for i, _ in missed], sorted(int(i) for i, _ in missed))
        self.assertGreater(int(missed[0][0]), int(first_id))
        # An id from before what the history holds is told that events were lost.
        connection, answer = stream("1")
        (_, lost), = events(answer, 1)
        connection.close()
        self.assertEqual(lost["Events"][0]["MessageId"], "Base.1.22.1.EventBufferExceeded")


class Receiver:
    """An HTTP receiver of the test's own that records the events POSTed to it; `refuse` answers 503."""

    def __init__(self, tls=None):
        import http.server
        import threading
        received, self.refuse = [], False
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                if owner.refuse:
                    self.send_response(503)
                else:
                    received.append(json.loads(body))
                    self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.received = received
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}/events"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait(self, count, seconds=20):
        deadline = time.monotonic() + seconds
        while len(self.received) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(self.received)} events arrived, not {count}")
            time.sleep(0.1)
        return self.received

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Subscriptions(ServiceCase):
    arguments = ("--delivery-retries", "2", "--delivery-retry-interval", "1")
    SUBSCRIPTIONS = "/redfish/v1/EventService/Subscriptions"

    def setUp(self):
        super().setUp()
        self.receiver = Receiver()

    def tearDown(self):
        self.receiver.close()
        super().tearDown()

    def subscribe(self, **extra):
        status, headers, made = self.service.request(
            "POST", self.SUBSCRIPTIONS, {"Destination": self.receiver.url, "Protocol": "Redfish", "Context": "ours", **extra})
        self.assertEqual(status, 201, made)
        return headers["Location"]

    def switch(self, value):
        self.assertEqual(self.service.request("PATCH", self.service.chassis,
                                              {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": value}}}}})[0], 200)

    def test_events_reach_a_destination_that_is_down_for_a_while_and_a_test_event_too(self):
        self.subscribe(RegistryPrefixes=["ResourceEvent"])
        self.switch("Green")
        event, = self.receiver.wait(1)
        self.assertEqual(event["Context"], "ours")
        self.assertEqual(event["Events"][0]["Oem"]["Zqlyx"]["Changes"][0]["To"], "Green")
        # Down for less than the retries last: the event arrives late, and nothing is lost.
        self.receiver.refuse = True
        self.switch("Yellow")
        time.sleep(1.5)
        self.receiver.refuse = False
        self.assertEqual(self.receiver.wait(2)[1]["Events"][0]["Oem"]["Zqlyx"]["Changes"][0]["To"], "Yellow")
        # A test event of a registry the subscription filters out is not sent.
        status, _, _ = self.service.request("POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
                                            {"MessageId": "Base.1.22.1.Success"})
        self.assertEqual(status, 204)
        self.switch("Off")
        self.assertEqual(self.receiver.wait(3)[2]["Events"][0]["Oem"]["Zqlyx"]["Changes"][0]["To"], "Off")
        # Every POST is counted, the refused attempts as failures.
        _, _, samples = scrape(self.service)
        self.assertEqual(sample(samples, "zqhost_subscription_posts_total", outcome="delivered"), 3)
        self.assertGreaterEqual(sample(samples, "zqhost_subscription_posts_total", outcome="failed"), 1)

    def test_a_destination_down_for_good_suspends_and_subscriptions_outlive_a_restart(self):
        location = self.subscribe()
        self.receiver.refuse = True
        self.switch("Green")
        deadline = time.monotonic() + 20
        while self.service.request("GET", location)[2]["Status"]["State"] != "Disabled":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.2)
        self.receiver.refuse = False
        self.switch("Yellow")
        time.sleep(1.5)
        self.assertEqual(self.receiver.received, [])  # suspended: nothing is sent
        self.assertEqual(self.service.request("POST", location + "/Actions/EventDestination.ResumeSubscription", {})[0], 204)
        self.switch("Off")
        self.assertEqual(self.receiver.wait(1)[0]["Events"][0]["Oem"]["Zqlyx"]["Changes"][0]["To"], "Off")
        # Kept in a private file; a new service on the same files has it.
        kept = os.path.join(self.service.folder, "zqhost-subscriptions")
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o600)
        restarted = Service(user=None, users=self.service.users)
        try:
            restarted.env["ZQSIM_STATE"] = self.service.env["ZQSIM_STATE"]
            self.assertEqual(restarted.request("GET", location, auth=False)[0], 401)
            self.assertEqual(call(restarted, "GET", location, "ops", PASSWORD)[2]["Destination"], self.receiver.url)
        finally:
            self.assertEqual(restarted.close(), 0)

    def test_a_subscription_is_refused_for_what_it_cannot_be(self):
        cases = [
            ("not http", {"Destination": "ftp://127.0.0.1/x", "Protocol": "Redfish"}, "PropertyValueFormatError"),
            ("no host", {"Destination": "http:///x", "Protocol": "Redfish"}, "PropertyValueFormatError"),
            ("with a user", {"Destination": "http://a@127.0.0.1/x", "Protocol": "Redfish"}, "PropertyValueFormatError"),
            ("another protocol", {"Destination": self.receiver.url, "Protocol": "SNMPv2c"}, "PropertyValueNotInList"),
            ("no protocol", {"Destination": self.receiver.url}, "PropertyMissing"),
            ("an unknown registry", {"Destination": self.receiver.url, "Protocol": "Redfish", "RegistryPrefixes": ["Zz"]},
             "PropertyValueNotInList"),
            ("an unknown property", {"Destination": self.receiver.url, "Protocol": "Redfish", "Bogus": 1}, "PropertyUnknown"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                status, _, answer = self.service.request("POST", self.SUBSCRIPTIONS, body)
                self.assertEqual(status, 400)
                self.assertIn(message, [m["MessageId"].rsplit(".", 1)[1] for m in answer["error"]["@Message.ExtendedInfo"]])
        self.assertEqual(self.service.request("GET", self.SUBSCRIPTIONS)[2]["Members"], [])


class HttpsDestination(unittest.TestCase):
    def test_events_reach_an_https_destination_whose_ca_is_given_and_not_one_that_is_not(self):
        folder = tempfile.mkdtemp(prefix="zqserve-receiver-")
        try:
            certificate, key = make_certificate(folder)
            receiver = Receiver(tls=(certificate, key))
            trusting, other = Service("--event-ca", certificate), Service("--delivery-retries", "0")
            try:
                for service in (trusting, other):
                    status, _, made = service.request("POST", "/redfish/v1/EventService/Subscriptions",
                                                      {"Destination": receiver.url, "Protocol": "Redfish"})
                    self.assertEqual(status, 201, made)
                    service.request("PATCH", service.chassis, {"IndicatorLED": "Lit"})
                self.assertEqual(receiver.wait(1)[0]["Events"][0]["OriginOfCondition"], {"@odata.id": trusting.chassis})
                time.sleep(2)
                self.assertEqual(len(receiver.received), 1)  # the other does not trust the certificate
            finally:
                self.assertEqual(trusting.close(), 0)
                self.assertEqual(other.close(), 0)
                receiver.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class LimitedDestinations(ServiceCase):
    arguments = ("--event-networks", "10.0.0.0/8,fd00::/8")

    def test_a_destination_outside_the_networks_is_refused(self):
        status, _, answer = self.service.request("POST", "/redfish/v1/EventService/Subscriptions",
                                                 {"Destination": "http://127.0.0.1:9/x", "Protocol": "Redfish"})
        self.assertEqual(status, 400)
        self.assertEqual(answer["error"]["@Message.ExtendedInfo"][0]["MessageId"], "Base.1.22.1.PropertyValueNotInList")


def scrape(service, auth=True):
    """/metrics parsed: {(name, frozenset of label pairs): value}, with the answer's status and type."""
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    connection.request("GET", "/metrics", headers={"Authorization": basic(service.user, PASSWORD)} if auth else {})
    answer = connection.getresponse()
    text = answer.read().decode()
    connection.close()
    samples = {}
    if answer.status == 200:
        for line in text.splitlines():
            if not line or line.startswith("#"):
                continue
            key, value = line.rsplit(" ", 1)
            name, _, labels = key.partition("{")
            pairs = frozenset(tuple(pair.split("=", 1)) for pair in labels.rstrip("}").split(",") if pair)
            samples[(name, frozenset((k, v.strip('"')) for k, v in pairs))] = float(value)
    return answer.status, answer.getheader("Content-Type"), samples


def sample(samples, name, **labels):
    return samples[(name, frozenset(labels.items()))]


class Metrics(ServiceCase):
    def test_a_scrape_needs_a_login_and_counts_what_happened(self):
        status, _, _ = scrape(self.service, auth=False)
        self.assertEqual(status, 401)
        self.assertEqual(self.service.request("GET", "/metrics", headers={"Authorization": basic("ops", "wrong")}, auth=False)[0], 401)
        # A path as sent never becomes a label: an unknown one counts under the route "unknown".
        self.assertEqual(self.service.request("GET", "/redfish/v1/no-such-thing-7d2c")[0], 404)
        status, _, created = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                  {"UserName": "ops", "Password": PASSWORD}, auth=False)
        self.assertEqual(status, 201)
        event = event_after(self.service, lambda: self.service.run("set", "Status=yellow", "--machine", self.service.machine))
        self.assertEqual(event["Events"][0]["OriginOfCondition"], {"@odata.id": self.service.chassis})

        status, content_type, samples = scrape(self.service)
        self.assertEqual(status, 200)
        self.assertTrue(content_type.startswith("text/plain; version=0.0.4"))
        for light, lit in (("Power", "green"), ("Status", "yellow")):
            for colour in ("off", "green", "yellow"):
                with self.subTest(light=light, colour=colour):
                    self.assertEqual(sample(samples, "zqhost_light_state", light=light, state=colour), float(colour == lit))
        self.assertEqual(sample(samples, "zqhost_onoff_element_on", element="Buzzer"), 0)
        self.assertEqual(sample(samples, "zqhost_http_requests_total", route="metrics", code="401"), 2)
        self.assertEqual(sample(samples, "zqhost_http_requests_total", route="unknown", code="404"), 1)
        self.assertEqual(sample(samples, "zqhost_http_requests_total", route="sessions", code="201"), 1)
        self.assertEqual(sample(samples, "zqhost_http_requests_total", route="event_stream", code="200"), 1)
        self.assertFalse([key for key in samples if any("no-such-thing" in value for _, value in key[1])])
        self.assertEqual(sample(samples, "zqhost_failed_logins_total"), 1)  # the wrong password; no login is no failure
        self.assertEqual(sample(samples, "zqhost_open_sessions"), 1)
        self.assertGreaterEqual(sample(samples, "zqhost_event_deliveries_total", outcome="delivered"), 1)
        self.assertEqual(sample(samples, "zqhost_event_deliveries_total", outcome="failed"), 0)
        refreshes = sample(samples, "zqhost_refreshes_total")
        self.assertGreaterEqual(refreshes, 2)
        self.assertEqual(sample(samples, "zqhost_refresh_duration_seconds_count"), refreshes)
        self.assertEqual(sample(samples, "zqhost_refresh_duration_seconds_bucket", le="+Inf"), refreshes)
        self.assertEqual(sample(samples, "zqhost_driver_request_failures_total", operation="refresh"), 0)

        self.assertEqual(self.service.request("DELETE", created["@odata.id"])[0], 204)
        self.assertEqual(sample(scrape(self.service)[2], "zqhost_open_sessions"), 0)

    def test_an_event_stream_is_counted_while_it_is_open(self):
        curl = subprocess.Popen(["curl", "-sN", "--max-time", "10", "-H", "Authorization: " + basic("ops", PASSWORD),
                                 f"http://127.0.0.1:{self.service.port}/redfish/v1/EventService/SSE"], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(curl.stdout.readline(), ": stream open\n")
            self.assertEqual(sample(scrape(self.service)[2], "zqhost_open_event_streams"), 1)
        finally:
            curl.kill()
            curl.wait()
            curl.stdout.close()
        # The server sees that the client has gone at its next write, a keep-alive at the latest.
        deadline = time.monotonic() + 30
        while sample(scrape(self.service)[2], "zqhost_open_event_streams") != 0:
            self.assertLess(time.monotonic(), deadline, "the closed stream is still counted")
            time.sleep(0.1)


class MetricsOpenOnLoopback(ServiceCase):
    arguments = ("--metrics-open-on-loopback",)

    def test_a_scrape_from_loopback_needs_no_login_and_other_resources_still_do(self):
        status, _, samples = scrape(self.service, auth=False)
        self.assertEqual(status, 200)
        self.assertEqual(sample(samples, "zqhost_light_state", light="Power", state="green"), 1)
        self.assertEqual(self.service.request("GET", "/redfish/v1/Chassis", auth=False)[0], 401)


class MetricsOfFailures(unittest.TestCase):
    """A chassis whose switching request fails in the driver: the failed PATCH is counted."""

    def test_a_failed_switch_is_a_driver_failure(self):
        machine = json.loads(json.dumps(MACHINE))
        machine["devices"][0]["chassis"]["faults"] = [{"interface": "element", "method": 1, "windowsError": 31}]
        service = Service(machine=machine)
        try:
            status, _, _ = service.request("PATCH", service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Yellow"}}}}})
            self.assertGreaterEqual(status, 500)
            samples = scrape(service)[2]
            self.assertEqual(sample(samples, "zqhost_driver_request_failures_total", operation="switch"), 1)
            self.assertEqual(sample(samples, "zqhost_http_requests_total", route="chassis", code=str(status)), 1)
        finally:
            self.assertEqual(service.close(), 0)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Prometheus(ServiceCase):
    """Debian's Prometheus on a loopback port of its own scrapes the service with a login; a light
    switched by `zqhost set` in another process is read back through Prometheus's query API."""

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="zqprometheus-")
        password_file = os.path.join(self.folder, "password")
        with open(password_file, "w") as out:
            out.write(PASSWORD)
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: zqhost
    scrape_interval: 1s
    scrape_timeout: 1s
    basic_auth:
      username: ops
      password_file: {password_file}
    static_configs:
      - targets: ["127.0.0.1:{self.service.port}"]
""")
        self.port = free_port()
        self.prometheus = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "prometheus.log"), "w"))

    def tearDown(self):
        self.prometheus.terminate()
        self.prometheus.wait(30)
        shutil.rmtree(self.folder, ignore_errors=True)
        super().tearDown()

    def query(self, expression):
        """The value of a one-sample query, or None while Prometheus has none (or is not up yet)."""
        from urllib.parse import urlencode
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
            connection.request("GET", "/api/v1/query?" + urlencode({"query": expression}))
            answer = json.loads(connection.getresponse().read())
            connection.close()
        except (OSError, ValueError):
            return None
        result = answer.get("data", {}).get("result", [])
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def wait_for(self, expression, value):
        deadline = time.monotonic() + 60
        while self.query(expression) != value:
            if time.monotonic() > deadline:
                with open(os.path.join(self.folder, "prometheus.log")) as log:
                    raise AssertionError(f"{expression} did not become {value}; Prometheus said: {log.read()[-2000:]}")
            time.sleep(0.25)

    def test_a_light_switched_by_zqhost_set_is_read_back_through_prometheus(self):
        yellow = 'zqhost_light_state{job="zqhost",light="Status",state="yellow"}'
        self.wait_for('up{job="zqhost"}', 1.0)
        self.wait_for(yellow, 0.0)
        self.service.run("set", "Status=yellow", "--machine", self.service.machine)
        self.wait_for(yellow, 1.0)
        self.assertEqual(self.query('zqhost_light_state{job="zqhost",light="Status",state="off"}'), 0.0)
        self.assertGreater(self.query('zqhost_http_requests_total{job="zqhost",route="metrics",code="200"}'), 0)


    def test_a_change_of_the_state_file_is_pushed_without_waiting_for_a_read(self):
        # A freshness bound of a minute: only the notice of the state file's change can bring the
        # event within the 5 s allowed. Each change is pushed, the second as the first, also where
        # the state file's folder is made only after the service started.
        for state in ("state.json", "made-later/state.json"):
            with self.subTest(state=state):
                service = Service("--freshness", "60000", state=state)
                try:
                    for colour, word in (("yellow", "Yellow"), ("green", "Green")):
                        changed = lambda: service.run("set", "Status=" + colour, "--machine", service.machine)
                        began = time.monotonic()
                        event = event_after(service, changed)
                        self.assertLess(time.monotonic() - began, 5)
                        record = event["Events"][0]
                        self.assertEqual(record["OriginOfCondition"], {"@odata.id": service.chassis})
                        changes = record["Oem"]["Zqlyx"]["Changes"]
                        self.assertIn(word, [change["To"] for change in changes if change["Element"] == "Status"])
                finally:
                    self.assertEqual(service.close(), 0)


def subscribe(port, user, receive_buffer=None):
    """A raw subscriber of the event stream, its answer's header read."""
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    connection.settimeout(10)
    connection.connect(("127.0.0.1", port))
    connection.sendall((f"GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        f"Authorization: {basic(user, PASSWORD)}\r\n\r\n").encode())
    received = b""
    while b"\r\n\r\n" not in received:
        received += connection.recv(4096)
    return connection, received


def read_until_closed(connection, seconds):
    """Everything the service sends until it closes the connection; None when it is still open after `seconds`."""
    connection.settimeout(1)
    received, deadline = b"", time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            got = connection.recv(65536)
        except (socket.timeout, TimeoutError):
            continue
        except ConnectionResetError:
            return received
        if not got:
            return received
        received += got
    return None


class EventStreams(ServiceCase):
    arguments = ("--freshness", "0", "--max-connections", "12")  # a quarter of 12: three streams

    def test_a_patch_sends_an_event(self):
        patch = lambda: self.assertEqual(
            self.service.request("PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": "Green"}}}}})[0], 200)
        record = event_after(self.service, patch)["Events"][0]
        self.assertEqual(record["OriginOfCondition"], {"@odata.id": self.service.chassis})

    def test_a_stream_beyond_the_limit_gets_503_and_a_subscriber_that_stops_reading_is_dropped(self):
        reader, _ = subscribe(self.service.port, self.service.user)
        stalled, _ = subscribe(self.service.port, self.service.user, receive_buffer=2048)
        third, _ = subscribe(self.service.port, self.service.user)
        try:
            status, headers, answer = self.service.request("GET", "/redfish/v1/EventService/SSE")
            self.assertEqual(status, 503)
            self.assertIn("Retry-After", headers)
            self.assertIn("ServiceTemporarilyUnavailable", answer["error"]["code"])
            third.close()
            # Changes pile up in the stalled subscriber's queue while the reader takes each of them.
            reader.settimeout(10)
            seen = b""
            for n in range(300):
                colour = "Green" if n % 2 == 0 else "Yellow"
                self.assertEqual(self.service.request(
                    "PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Status": {"State": colour}}}}})[0], 200)
                while seen.count(b"data: ") < n + 1:
                    seen += reader.recv(65536)
            # The stalled one was dropped: its place is free at once, and its connection ends though it has not
            # read 300 events.
            third, header = subscribe(self.service.port, self.service.user)
            self.assertTrue(header.startswith(b"HTTP/1.1 200 "), header)
            rest = read_until_closed(stalled, 20)
            self.assertIsNotNone(rest, "the stalled subscriber's connection was never ended")
            self.assertLess(rest.count(b"data: "), 300)
            # The reader goes on receiving.
            reader.settimeout(10)
            time.sleep(0.5)
            seen += reader.recv(65536) if select.select([reader], [], [], 0)[0] else b""
            events = seen.count(b"data: ")
            self.service.run("set", "Status=off", "--machine", self.service.machine)
            while seen.count(b"data: ") == events:
                seen += reader.recv(65536)
        finally:
            for connection in (reader, stalled, third):
                connection.close()


def hold_switching_lock(service):
    """Takes the switching lock as another writer would, naming this process in it; closing the file lets go."""
    holder = open(service.env["ZQSIM_STATE"] + ".set-lock", "a+")
    fcntl.flock(holder, fcntl.LOCK_EX)
    holder.truncate(0)
    holder.write(str(os.getpid()))
    holder.flush()
    return holder


class Writers(ServiceCase):
    def test_a_patch_while_another_process_holds_the_switching_lock_waits_or_fails_with_nothing_switched(self):
        service = Service("--wait", "1")
        try:
            before = service.lights()
            holder = hold_switching_lock(service)
            try:
                began = time.monotonic()
                status, headers, answer = service.request("PATCH", service.chassis, {"IndicatorLED": "Off"})
                self.assertGreaterEqual(time.monotonic() - began, 0.9)
            finally:
                holder.close()
            self.assertEqual(status, 503)
            self.assertEqual(headers["Retry-After"], "1")
            self.assertIn(f"process {os.getpid()}", answer["error"]["@Message.ExtendedInfo"][0]["Resolution"])
            self.assertEqual(service.lights(), before)
        finally:
            self.assertEqual(service.close(), 0)
        # Held for a moment within the wait: the PATCH waits for it and then switches.
        holder = hold_switching_lock(self.service)
        releaser = threading.Timer(1.0, holder.close)
        releaser.start()
        try:
            began = time.monotonic()
            status, _, _ = self.service.request("PATCH", self.service.chassis, {"IndicatorLED": "Off"})
            self.assertEqual(status, 200)
            self.assertGreaterEqual(time.monotonic() - began, 0.9)
            self.assertEqual(self.service.lights()["Power"], "off")
        finally:
            releaser.join()

    def test_a_zqhost_set_between_a_get_and_a_patch_is_not_undone(self):
        self.assertEqual(state(self.service, "Status"), "Off")
        self.service.run("set", "Status=yellow", "--machine", self.service.machine)
        status, _, _ = self.service.request("PATCH", self.service.chassis, {"Oem": {"Zqlyx": {"Lights": {"Power": {"State": "Off"}}}}})
        self.assertEqual(status, 200)
        self.assertEqual(self.service.lights(), {"Power": "off", "Status": "yellow"})

    def test_a_forged_token_of_the_right_length_is_refused_while_a_session_is_open(self):
        status, headers, _ = self.service.request("POST", "/redfish/v1/SessionService/Sessions",
                                                  {"UserName": self.service.user, "Password": PASSWORD}, auth=False)
        self.assertEqual(status, 201)
        token = headers["X-Auth-Token"]
        forged = [("%032x" % (int(token, 16) ^ 1)), token[:-1] + ("0" if token[-1] != "0" else "1"), "0" * len(token),
                  token.upper() if token.upper() != token else token.lower()[::-1]]
        for guess in forged:
            with self.subTest(guess):
                self.assertEqual(len(guess), len(token))
                self.assertEqual(self.service.request("GET", self.service.chassis, headers={"X-Auth-Token": guess}, auth=False)[0], 401)
        self.assertEqual(self.service.request("GET", self.service.chassis, headers={"X-Auth-Token": token}, auth=False)[0], 200)


class LedChassis(unittest.TestCase):
    """The service over a chassis of LED-class devices: a plain folder laid out as /sys/class/leds,
    whose files another program changes too."""

    def setUp(self):
        self.leds = tempfile.mkdtemp(prefix="zqserve-leds-")
        for led, maximum in (("chassis:green:power", 255), ("chassis:yellow:power", 255), ("chassis::buzzer", 1)):
            os.mkdir(os.path.join(self.leds, led))
            self.write(led, "brightness", "0\n")
            self.write(led, "max_brightness", f"{maximum}\n")
        self.service = Service("--freshness", "0", machine={"leds": {"root": self.leds}})

    def tearDown(self):
        self.assertEqual(self.service.close(), 0)
        shutil.rmtree(self.leds)

    def write(self, led, attribute, text):
        with open(os.path.join(self.leds, led, attribute), "w") as out:
            out.write(text)

    def brightness(self, led):
        with open(os.path.join(self.leds, led, "brightness")) as source:
            return source.read()

    def test_a_patch_switches_the_leds_and_a_change_on_them_is_seen_and_sent(self):
        oem = self.service.request("GET", self.service.chassis)[2]["Oem"]["Zqlyx"]
        self.assertEqual(oem["Lights"]["power"]["State"], "Off")
        self.assertEqual(oem["Switches"], {"buzzer": {"On": False}})
        status, _, body = self.service.request("PATCH", self.service.chassis,
                                               {"Oem": {"Zqlyx": {"Lights": {"power": {"State": "Yellow"}}}}})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["Oem"]["Zqlyx"]["Lights"]["power"]["State"], "Yellow")
        self.assertEqual((self.brightness("chassis:green:power"), self.brightness("chassis:yellow:power")), ("0\n", "255\n"))

        def another_program():
            self.write("chassis:yellow:power", "brightness", "0\n")
            self.write("chassis:green:power", "brightness", "255\n")
        event = event_after(self.service, another_program)
        self.assertEqual(event["Events"][0]["OriginOfCondition"], {"@odata.id": self.service.chassis})
        self.assertEqual(state(self.service, "power"), "Green")
        self.assertEqual(self.service.lights(), {"power": "green"})


class Tls(unittest.TestCase):
    def test_https_with_a_certificate_made_here_and_no_plain_http_off_loopback(self):
        folder = tempfile.mkdtemp(prefix="zqserve-tls-")
        try:
            certificate, key = make_certificate(folder)
            service = Service(tls=(certificate, key))
            try:
                self.assertTrue(service.url.startswith("https://"))
                context = ssl.create_default_context(cafile=certificate)
                connection = http.client.HTTPSConnection("127.0.0.1", service.port, context=context, timeout=10)
                connection.request("GET", service.chassis, headers={"Authorization": basic("ops", PASSWORD)})
                answer = connection.getresponse()
                self.assertEqual((answer.status, json.loads(answer.read())["Id"]), (200, service.chassis_id))
                connection.close()
                # TLS 1.2 offers only forward-secret AEAD suites; an unknown method keeps the connection.
                for suite, taken in (("ECDHE-RSA-AES128-GCM-SHA256", True), ("AES128-GCM-SHA256", False),
                                     ("ECDHE-RSA-AES128-SHA", False), ("AES256-SHA256", False)):
                    with self.subTest(suite):
                        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                        old.load_verify_locations(certificate)
                        old.maximum_version = ssl.TLSVersion.TLSv1_2
                        old.set_ciphers(suite + ":@SECLEVEL=0")
                        try:
                            received = exchange(service.port, b"GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                                tls_context=old)
                            self.assertTrue(taken)
                            self.assertEqual(statuses(received), [200])
                        except ssl.SSLError:
                            self.assertFalse(taken)
                # An unknown method over TLS is answered 405 and the next request on the connection is served.
                auth = "Authorization: " + basic("ops", PASSWORD)
                raw = (f"BREW {service.chassis} HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}\r\n\r\n"
                       f"GET {service.chassis} HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}\r\nConnection: close\r\n\r\n").encode()
                self.assertEqual(statuses(exchange(service.port, raw, tls_context=context)), [405, 200])
            finally:
                self.assertEqual(service.close(), 0)
            os.chmod(key, 0o640)
            refused = subprocess.run([ZQHOST, "serve", "--listen", "127.0.0.1:0", "--tls-cert", certificate, "--tls-key", key,
                                      "--users", os.path.join(folder, "users")], capture_output=True, text=True, timeout=30,
                                     env=dict(os.environ, ZQSIM_STATE=os.path.join(folder, "state.json"), ZQSIM_QUIET="1"))
            self.assertEqual(refused.returncode, 1)
            self.assertIn("can be read or written by others", refused.stderr)
            for address in ("0.0.0.0:0", "[::]:0", "127.0.0.1.example:0"):
                with self.subTest(address):
                    refused = subprocess.run([ZQHOST, "serve", "--listen", address], capture_output=True, text=True, timeout=30)
                    self.assertEqual(refused.returncode, 2)
                    self.assertIn("needs TLS", refused.stderr)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class UsersFile(unittest.TestCase):
    def test_first_start_makes_a_user_and_a_readable_users_file_is_refused(self):
        service = Service(user=None)
        try:
            password_file = service.users + "-admin-password"
            self.assertEqual(stat.S_IMODE(os.stat(password_file).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(service.users).st_mode), 0o600)
            with open(password_file) as source:
                password = source.read().strip()
            with open(service.users) as source:
                self.assertNotIn(password, source.read())
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
            connection.request("GET", service.chassis, headers={"Authorization": basic("admin", password)})
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        finally:
            self.assertEqual(service.close(), 0)
        folder = tempfile.mkdtemp(prefix="zqserve-users-")
        try:
            users = os.path.join(folder, "users")
            env = dict(os.environ, ZQSIM_STATE=os.path.join(folder, "state.json"), ZQSIM_QUIET="1")
            subprocess.run([ZQHOST, "serve", "--add-user", "ops", "--users", users], input=PASSWORD + "\n", env=env, check=True,
                           capture_output=True, text=True)
            os.chmod(users, 0o644)
            refused = subprocess.run([ZQHOST, "serve", "--listen", "127.0.0.1:0", "--users", users], env=env,
                                     capture_output=True, text=True, timeout=30)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("can be read or written by others", refused.stderr)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_service_files_follow_the_rules_of_the_machines(self):
        folder = tempfile.mkdtemp(prefix="zqserve-files-")
        try:
            users = os.path.join(folder, "users")
            env = dict(os.environ, ZQSIM_STATE=os.path.join(folder, "state.json"), ZQSIM_QUIET="1")
            # Files planted at the names a writer could have used are left as they are.
            planted = [users + ".new", users + ".tmp", f"{users}.tmp.{os.getpid()}.AAAAAA"]
            for path in planted:
                with open(path, "w") as out:
                    out.write("planted")
            for name in ("ops", "dev"):
                subprocess.run([ZQHOST, "serve", "--add-user", name, "--users", users], input="long enough\n", env=env,
                               check=True, capture_output=True, text=True, timeout=30)
            for path in planted:
                with open(path) as source:
                    self.assertEqual(source.read(), "planted", path)
            self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)
            self.assertEqual(sorted(n for n in os.listdir(folder) if ".tmp." in n), [os.path.basename(planted[2])])
            # A FIFO as the users file is refused at once, not waited on.
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo, 0o600)
            refused = subprocess.run([ZQHOST, "serve", "--listen", "127.0.0.1:0", "--users", fifo], env=env,
                                     capture_output=True, text=True, timeout=10)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("not a regular file", refused.stderr)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
