#!/usr/bin/env python3
"""The web page of `zqhost serve` in a real browser.

Starts the service on a loopback port, on a simulated machine of its own (one light with a name
that is markup, one light whose yellow the driver refuses), and drives headless Chromium through
chromedriver: a wrong and then the right password; every light drawn; a light switched by a click
and by the keyboard, each checked with `zqhost show` in another process; a refused switch with the
service's message beside the light; a `zqhost set` in another process followed by the page; the
service killed and started again; the page at 320 px; screenshots in the light and dark schemes;
log out, which ends the session on the service; the service stopped with the page open, which
must end it cleanly.
The browser's log must hold no error but the refusals the test asks for, and no request may leave
the service's origin. Figures (navigation to lights drawn, `zqhost set` to the page showing it)
go to FIGURES.json in the output folder, for scripts/page-report.

usage: page_test.py --zqhost PATH --out DIR [--rounds N]
Chromium and chromedriver are found on PATH, or named by ZQ_CHROMIUM and ZQ_CHROMEDRIVER.
Exits 77 (skipped) when the browser, its driver or Selenium is missing.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from serve_process import ServeProcess  # noqa: E402

SKIPPED = 77
HOSTILE = "<img src=x onerror=alert(1)>"
USER, PASSWORD = "operator", "correct horse battery"
OEM = "Zqlyx"
# How long a step waits for the page or the service. Generous: on a loaded computer a switch may
# wait for the switching lock behind other processes' switches. Only "within a second" is timed.
WAIT_S = 30

# Power green, Status yellow, Access off (its yellow refused by the driver), the hostile light
# off, and the on/off element Buzzer on.
MACHINE = {"devices": [{
    "instanceId": "ROOT\\ZQLYXDRV\\0000",
    "registry": {"BusProperties": {"busType": 7}},
    "interfaces": [{"class": "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"},
                   {"class": "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}],
    "chassis": {
        "elements": [
            {"name": "Power", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": [1]},
            {"name": "Status", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": [2]},
            {"name": "Access", "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": []},
            {"name": HOSTILE, "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": []},
            {"name": "Buzzer", "kind": 1, "user": True, "states": ["on"], "active": [0]},
        ],
        # Switching Access to yellow (element 2, state 2) fails in the driver (ERROR_GEN_FAILURE).
        "faults": [{"interface": "element", "method": 1, "element": 2, "state": 2, "windowsError": 31}],
    },
}]}
LIGHTS = ["Power", "Status", "Access", HOSTILE]


def skip(reason):
    # In continuous integration every piece must be there: a missing one fails the test.
    if os.environ.get("CI") == "true":
        print(f"page_test: failed: {reason} (CI=true)")
        sys.exit(1)
    print(f"page_test: skipped: {reason}")
    sys.exit(SKIPPED)


def find_program(setting, names):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        if shutil.which(name):
            return shutil.which(name)
    skip(f"none of {', '.join(names)} is on PATH (or set {setting})")


def Service(zqhost, env, users, port=0):
    """`zqhost serve` on a loopback port, in a process of its own; its errors go to ours."""
    return ServeProcess(zqhost, ["--listen", f"127.0.0.1:{port}", "--users", users], env, stderr=sys.stderr)


class Test:
    def __init__(self, args):
        try:
            import selenium  # noqa: F401
        except ImportError:
            skip("Selenium is not installed (python3-selenium)")
        self.chromium = find_program("ZQ_CHROMIUM", ["chromium", "chromium-browser"])
        self.chromedriver = find_program("ZQ_CHROMEDRIVER", ["chromedriver"])
        self.zqhost = os.path.abspath(args.zqhost)
        self.out = os.path.abspath(args.out)
        self.rounds = args.rounds
        os.makedirs(self.out, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="page-test-")
        machine = os.path.join(self.work, "machine.json")
        with open(machine, "w") as f:
            json.dump(MACHINE, f)
        self.env = dict(os.environ, ZQSIM_MACHINE=machine, ZQSIM_STATE=os.path.join(self.work, "state.json"),
                        ZQSIM_QUIET="1")
        self.users = os.path.join(self.work, "users")
        subprocess.run([self.zqhost, "serve", "--users", self.users, "--add-user", USER], env=self.env,
                       input=PASSWORD + "\n", text=True, check=True, capture_output=True)
        self.service = Service(self.zqhost, self.env, self.users)
        self.origin = self.service.origin
        try:
            self.browser = self.start_browser()
        except Exception:
            self.service.stop()
            raise
        self.figures = {"browser": self.browser.capabilities.get("browserVersion", ""),
                        "load_average": os.getloadavg()[0], "cores": os.cpu_count()}
        # Failed loads that the test provokes, which the browser logs: (URL, status or network
        # error; None for any).
        self.expected_failures = set()

    def start_browser(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService

        options = webdriver.ChromeOptions()
        options.binary_location = self.chromium
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1000,900", f"--user-data-dir={os.path.join(self.work, 'browser')}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        return webdriver.Chrome(service=DriverService(self.chromedriver), options=options)

    def close(self):
        try:
            self.browser.quit()
        finally:
            self.service.stop()
            shutil.rmtree(self.work, ignore_errors=True)

    # --- helpers ---------------------------------------------------------------------------------

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def wait(self, what, condition, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"waited {timeout} s for {what}")
            time.sleep(0.01)

    def drawn(self):
        """The lights on the page: name -> (state in words, pressed button, refusal text)."""
        return self.js("""
            const lights = {};
            for (const item of document.querySelectorAll('.light')) {
              const pressed = item.querySelector('button[aria-checked="true"]');
              lights[item.querySelector('.light-name').textContent] = [
                item.querySelector('.light-state').textContent, pressed ? pressed.textContent : null,
                item.querySelector('.refusal').textContent];
            }
            return lights;""")

    def button(self, light, state):
        from selenium.webdriver.common.by import By
        for item in self.browser.find_elements(By.CSS_SELECTOR, ".light"):
            if item.find_element(By.CSS_SELECTOR, ".light-name").text == light:
                return item.find_element(By.CSS_SELECTOR, f'button[data-state="{state}"]')
        raise AssertionError(f"no light {light!r} on the page")

    def zqhost_show(self):
        """The lights as `zqhost show --json` in another process sees them: name -> colour."""
        shown = subprocess.run([self.zqhost, "show", "--json"], env=self.env, check=True, capture_output=True, text=True)
        return {light["name"]: light["colour"] for light in json.loads(shown.stdout)["lights"]}

    def wait_for_light(self, light, state):
        self.wait(f"{light} to show {state}", lambda: self.drawn().get(light, [None])[0] == state)

    def get(self, path):
        """A resource of the service, read with HTTP Basic as any client may."""
        request = urllib.request.Request(self.origin + path)
        request.add_header("Authorization", "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode())
        with urllib.request.urlopen(request) as answer:
            return json.load(answer)

    def chassis_uri(self):
        return self.origin + self.get("/redfish/v1/Chassis")["Members"][0]["@odata.id"]

    # --- the steps -------------------------------------------------------------------------------

    def check_headers(self):
        for path in ("/", "/ui/app.js", "/ui/app.css"):
            with urllib.request.urlopen(self.origin + path) as answer:
                headers = answer.headers
            policy = headers.get("Content-Security-Policy", "")
            for needed in ("default-src 'self'", "frame-ancestors 'none'"):
                assert needed in policy, f"{path}: {needed} missing from the policy {policy!r}"
            assert "unsafe-inline" not in policy and "unsafe-eval" not in policy, f"{path}: {policy!r}"
            assert headers.get("X-Content-Type-Options") == "nosniff", path
            assert headers.get("X-Frame-Options") == "DENY", path
        try:
            urllib.request.urlopen(self.origin + "/ui/missing.js")
            raise AssertionError("/ui/missing.js was answered")
        except urllib.error.HTTPError as error:
            assert error.code == 404, error.code

    def log_in(self):
        from selenium.webdriver.common.by import By
        self.browser.get(self.origin + "/")
        self.wait("the login form", lambda: self.browser.find_element(By.ID, "login").is_displayed())
        self.browser.find_element(By.ID, "user").send_keys(USER)
        self.browser.find_element(By.ID, "password").send_keys("not the password\n")
        self.expected_failures.add((self.origin + "/redfish/v1/SessionService/Sessions", "401"))
        error = self.wait("the refusal of the wrong password", lambda: self.browser.find_element(By.ID, "login-error").text)
        assert self.browser.find_element(By.ID, "login").is_displayed(), "a wrong password was let in"
        assert self.drawn() == {}, "lights shown before a login"
        print(f"wrong password refused: {error}")
        self.browser.find_element(By.ID, "password").send_keys(PASSWORD + "\n")
        self.wait("every light", lambda: len(self.drawn()) == len(LIGHTS))
        assert not self.browser.find_element(By.ID, "login").is_displayed()
        token = self.js("return sessionStorage.getItem('zq.token')")
        assert token and token not in self.browser.current_url, "the token is missing or in the URL"
        assert self.js("return document.cookie") == "", "the page keeps a cookie"

    def check_lights(self):
        drawn = self.drawn()
        expected = {"Power": "Green", "Status": "Yellow", "Access": "Off", HOSTILE: "Off"}
        assert {name: value[0] for name, value in drawn.items()} == expected, drawn
        assert all(value[0] == value[1] for value in drawn.values()), f"pressed buttons differ from states: {drawn}"
        # The hostile name is text: no element was made of it and its handler never ran.
        assert self.js("return document.querySelectorAll('img').length") == 0, "a light's name became markup"
        switches = self.js("""return [...document.querySelectorAll('.switch')].map(
            (s) => [s.querySelector('.switch-name').textContent, s.querySelector('.switch-state').textContent])""")
        assert switches == [["Buzzer", "On"]], switches
        # What a screen reader reads: each light's name and state in words, each button's state
        # and the group that it switches.
        from selenium.webdriver.common.by import By
        for item in self.browser.find_elements(By.CSS_SELECTOR, ".light"):
            name = item.find_element(By.CSS_SELECTOR, ".light-name").text
            assert item.text.startswith(f"{name} {drawn[name][0]}"), item.text
            group = item.find_element(By.CSS_SELECTOR, ".states")
            # The name is isolated from the words around it, so that its own direction controls
            # cannot turn them around.
            assert group.accessible_name == f"Switch \u2068{name}\u2069 to", group.accessible_name
            assert group.aria_role == "radiogroup", group.aria_role
            assert self.browser.execute_script(
                "return getComputedStyle(arguments[0]).unicodeBidi",
                item.find_element(By.CSS_SELECTOR, ".light-name")) == "isolate"
            labels = [(b.accessible_name, b.aria_role) for b in group.find_elements(By.TAG_NAME, "button")]
            assert labels == [("Off", "radio"), ("Green", "radio"), ("Yellow", "radio")], labels
        # Who is logged in, with which role, and which light is the identify light.
        who = self.wait("who is logged in", lambda: self.browser.find_element(By.ID, "who").text)
        assert who == f"{USER} (Administrator)", who
        identify = self.js("""return [...document.querySelectorAll('.light')].filter(
            (li) => !li.querySelector('.identify').hidden).map((li) => li.querySelector('.light-name').textContent)""")
        assert identify == ["Power"], identify

    def switch_by_click(self):
        self.button("Power", "Yellow").click()
        self.wait_for_light("Power", "Yellow")
        shown = self.zqhost_show()
        assert shown["Power"] == "yellow", shown

    def switch_by_keyboard(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        self.js("document.activeElement.blur(); window.scrollTo(0, 0)")
        # A radio group: Tab stops at the chosen state (Off), an arrow key chooses the next.
        chosen, target = self.button(HOSTILE, "Off"), self.button(HOSTILE, "Green")
        for _ in range(40):
            ActionChains(self.browser).send_keys(Keys.TAB).perform()
            assert self.browser.switch_to.active_element != target, "Tab stopped at a state not chosen"
            if self.browser.switch_to.active_element == chosen:
                break
        else:
            raise AssertionError("Tab never reached the hostile light's states")
        ActionChains(self.browser).send_keys(Keys.ARROW_RIGHT).perform()
        self.wait_for_light(HOSTILE, "Green")
        assert self.browser.switch_to.active_element == self.button(HOSTILE, "Green"), "the switch lost the focus"
        shown = self.zqhost_show()
        assert shown[HOSTILE] == "green", shown

    def refused_switch(self):
        before = self.zqhost_show()
        self.expected_failures.add((self.chassis_uri(), None))
        self.button("Access", "Yellow").click()
        refusal = self.wait("the refusal beside Access", lambda: self.drawn()["Access"][2])
        print(f"refused switch: {refusal}")
        others = [name for name, value in self.drawn().items() if name != "Access" and value[2]]
        assert not others, f"the refusal shows beside {others}"
        # The page shows what the hardware shows now, refused or not.
        self.wait("the page to agree with zqhost show", lambda: {
            name: value[0].lower() for name, value in self.drawn().items()} == self.zqhost_show())
        print(f"after the refusal: {self.zqhost_show()} (before: {before})")
        # The next switch of the light clears the message.
        self.button("Access", "Green").click()
        self.wait("the refusal to clear", lambda: self.drawn()["Access"] == ["Green", "Green", ""])

    def follow_zqhost_set(self):
        """Each round: `zqhost set` in another process, timed from its start to the page's change."""
        watch = """
            const [name, wanted] = arguments;
            window.zqSeenAt = null;
            const item = [...document.querySelectorAll('.light')].find(
                (li) => li.querySelector('.light-name').textContent === name);
            const words = item.querySelector('.light-state');
            new MutationObserver((changes, observer) => {
              if (words.textContent !== wanted) return;
              window.zqSeenAt = performance.timeOrigin + performance.now();
              observer.disconnect();
            }).observe(words, {childList: true, characterData: true, subtree: true});"""
        latencies, processes, after_exit = [], [], []
        for round_ in range(self.rounds):
            wanted = ("Green", "Off")[round_ % 2]
            self.js(watch, "Status", wanted)
            # A pause of chance length, so that the rounds do not all meet the service's periodic
            # look at the hardware at the same point of its period.
            time.sleep(random.uniform(0, 0.5))
            began = time.time() * 1000
            subprocess.run([self.zqhost, "set", f"Status={wanted.lower()}"], env=self.env, check=True, capture_output=True)
            ended = time.time() * 1000
            seen = self.wait(f"the page to follow zqhost set Status={wanted.lower()}", lambda: self.js("return window.zqSeenAt"))
            latencies.append(seen - began)
            processes.append(ended - began)
            after_exit.append(seen - ended)
            # Live means within a second of the change being made.
            assert seen - ended < 1000, f"the page showed zqhost set {seen - ended:.0f} ms after it was done"
        self.figures["set_to_page_ms"] = latencies
        self.figures["set_process_ms"] = processes
        # Negative where the page showed the change before the process had ended.
        self.figures["set_exit_to_page_ms"] = after_exit

    def navigation_to_lights(self):
        times = []
        for _ in range(self.rounds):
            self.browser.get(self.origin + "/")
            times.append(self.wait("the lights after a navigation", lambda: self.js(
                "const m = performance.getEntriesByName('lights-drawn')[0]; return m && m.startTime")))
            assert len(self.drawn()) == len(LIGHTS)
        self.figures["navigation_to_lights_ms"] = times

    def lost_connection(self):
        from selenium.webdriver.common.by import By
        port = self.service.port
        # The kill cuts the event stream short and, while the service is away, the page's
        # attempts to reach it fail; back, its old session may be gone.
        self.expected_failures.add((self.origin + "/redfish/v1/EventService/SSE", "net::ERR_INCOMPLETE_CHUNKED_ENCODING"))
        for path in ("/redfish/v1/EventService/SSE", "/redfish/v1/Chassis"):
            self.expected_failures.add((self.origin + path, "net::ERR_CONNECTION_REFUSED"))
        self.expected_failures.add((self.origin + "/redfish/v1/EventService/SSE", "401"))
        self.service.stop(kill=True)
        self.wait("the lost connection to show", lambda: "lost" in self.browser.find_element(By.ID, "connection").get_attribute("class"))
        # No switch is offered while what the page shows may be stale.
        enabled = self.js("return [...document.querySelectorAll('.states button')].filter((b) => !b.disabled).length")
        assert enabled == 0, f"{enabled} buttons stay enabled while the service is lost"
        print(f"service stopped: {self.browser.find_element(By.ID, 'connection').text}")
        self.service = Service(self.zqhost, self.env, self.users, port)
        # Sessions live in the service's memory: the page asks for a new login, then draws again.
        self.wait("the page to notice the service is back", lambda: self.browser.find_element(By.ID, "login").is_displayed()
                  or self.browser.find_element(By.ID, "connection").text == "Live")
        if self.browser.find_element(By.ID, "login").is_displayed():
            print(f"service back: {self.browser.find_element(By.ID, 'login-error').text}")
            self.browser.find_element(By.ID, "user").clear()
            self.browser.find_element(By.ID, "user").send_keys(USER)
            self.browser.find_element(By.ID, "password").send_keys(PASSWORD + "\n")
        self.wait("every light again", lambda: len(self.drawn()) == len(LIGHTS))
        self.wait("the page to be live again", lambda: self.browser.find_element(By.ID, "connection").text == "Live")

    def narrow_and_schemes(self):
        self.browser.set_window_size(320, 800)
        width = self.js("return document.documentElement.scrollWidth")
        assert width <= 320, f"the page is {width} px wide in a 320 px window"
        self.browser.set_window_size(1000, 900)
        for scheme in ("light", "dark"):
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                         {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            background = self.js("return getComputedStyle(document.body).backgroundColor")
            self.figures[f"{scheme}_background"] = background
            self.browser.save_screenshot(os.path.join(self.out, f"page-{scheme}.png"))
        assert self.figures["light_background"] != self.figures["dark_background"], "one scheme for both"

    def check_logs(self):
        errors = []
        for entry in self.browser.get_log("browser"):
            if entry["level"] != "SEVERE":
                continue
            failed = re.match(r"(\S+) - Failed to load resource: (?:the server responded with a status of (\d+)|(net::\S+))",
                              entry["message"])
            if entry["source"] == "network" and failed and any(
                    url == failed.group(1) and status in (None, failed.group(2) or failed.group(3))
                    for url, status in self.expected_failures):
                continue
            errors.append(entry)
        assert not errors, f"the browser logged errors: {errors}"
        foreign, pages = set(), 0
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            # Requests of the page's documents; the browser's own start page makes others.
            if message["method"] == "Network.requestWillBeSent" and \
                    message["params"].get("documentURL", "").startswith(self.origin + "/"):
                pages += 1
                url = message["params"]["request"]["url"]
                if not url.startswith(self.origin + "/"):
                    foreign.add(url)
        assert not foreign, f"requests left the service's origin: {foreign}"
        assert pages, "no request of the page was logged"

    def log_out(self):
        """Log out ends the session on the service, not only on the page."""
        from selenium.webdriver.common.by import By
        token = self.js("return sessionStorage.getItem('zq.token')")
        self.browser.find_element(By.ID, "logout").click()
        self.wait("the login form after log out", lambda: self.browser.find_element(By.ID, "login").is_displayed())
        assert self.drawn() == {}, "lights still shown after log out"
        assert self.js("return sessionStorage.length") == 0, "the page kept the session after log out"

        def refused():
            request = urllib.request.Request(self.origin + "/redfish/v1/Chassis", headers={"X-Auth-Token": token})
            try:
                urllib.request.urlopen(request).close()
                return False
            except urllib.error.HTTPError as error:
                return error.code == 401
        self.wait("the old token to be refused", refused)

    def stops_cleanly(self):
        """Asked to stop while the page is open in the browser, the service ends well."""
        began = time.monotonic()
        status = self.service.stop()
        assert status == 0, f"the service stopped with exit status {status}"
        print(f"the service stopped in {time.monotonic() - began:.2f} s with the page open")

    def page_weight(self):
        total = 0
        for path in ("/", "/ui/app.js", "/ui/app.css", "/ui/icon.svg"):
            with urllib.request.urlopen(self.origin + path) as answer:
                total += len(answer.read())
        self.figures["page_bytes"] = total
        assert total < 40 * 1024, f"the page weighs {total} bytes"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zqhost", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    test = Test(args)
    try:
        steps = [test.check_headers, test.log_in, test.check_lights, test.switch_by_click, test.switch_by_keyboard,
                 test.refused_switch, test.follow_zqhost_set, test.navigation_to_lights, test.lost_connection,
                 test.narrow_and_schemes, test.page_weight, test.log_out, test.check_logs, test.stops_cleanly]
        for step in steps:
            step()
            print(f"ok: {step.__name__}")
        with open(os.path.join(test.out, "FIGURES.json"), "w") as f:
            json.dump(test.figures, f, indent=2)
        print("figures:", json.dumps({k: (round(statistics.median(v), 1) if isinstance(v, list) else v)
                                      for k, v in test.figures.items()}))
    finally:
        test.close()


if __name__ == "__main__":
    main()
