"""DMTF's Redfish Service Validator and Protocol Validator against `zqhost serve` over TLS.

Starts the service with a certificate made here, runs ../shared/redfish/validators/run against
it, and then the Service Validator once more with the service's own schemas in its schema folder:
the runner keeps the validator offline with --skipschema, which also skips the one step that would
fetch the schemas that $metadata names at the service itself, so this script does that step (only
for references to the service, as the validator does) and runs it again.

Passes when the Protocol Validator has no FAIL, and the Service Validator with the service's
schemas no FAIL and no WARN but IndicatorLED's deprecation. Without ../shared it fails under
CI=true and is skipped (exit 77) elsewhere.

    validators.py --zqhost PATH --out DIR
"""
import argparse
import glob
import json
import os
import re
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from serve_process import ServeProcess, make_certificate  # noqa: E402

SKIP = 77
PYTHON = "/usr/bin/python3"
NEEDED = ["requests", "colorama", "openpyxl", "jsonpatch", "jsonpointer", "requests_toolbelt", "requests_unixsocket",
          "pyasn1", "pyasn1_modules", "urllib3", "ply", "decorator", "xlsxwriter"]


def unavailable(reason):
    if os.environ.get("CI") == "true":
        print("validators: " + reason + "; under CI this is a failure")
        sys.exit(1)
    print("validators: skipped: " + reason)
    sys.exit(SKIP)


def start(zqhost, folder):
    cert, key = make_certificate(folder)
    users = os.path.join(folder, "users")
    env = dict(os.environ, ZQSIM_STATE=os.path.join(folder, "state.json"), ZQSIM_QUIET="1", ZQSIM_MACHINE="",
               XDG_RUNTIME_DIR=folder)
    # The validators take it as an argument of its own: one that began with "-" would be read as an option.
    password = "p" + secrets.token_urlsafe(18)
    subprocess.run([zqhost, "serve", "--add-user", "admin", "--users", users], input=password + "\n", env=env, check=True,
                   capture_output=True, text=True)
    served = ServeProcess(zqhost, ["--listen", "127.0.0.1:0", "--users", users, "--tls-cert", cert, "--tls-key", key],
                          env, stderr=subprocess.DEVNULL)
    return served, served.origin, password


def insecure():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def subscribe(url, password):
    """A subscription, so that the Service Validator meets an EventDestination too."""
    import base64
    request = urllib.request.Request(url + "/redfish/v1/EventService/Subscriptions", method="POST",
                                     data=json.dumps({"Destination": "http://127.0.0.1:9/events", "Protocol": "Redfish",
                                                      "Context": "validators"}).encode(),
                                     headers={"Content-Type": "application/json", "Authorization": "Basic " +
                                              base64.b64encode(f"admin:{password}".encode()).decode()})
    urllib.request.urlopen(request, context=insecure(), timeout=30).read()


def own_schemas(url, into):
    """Fetches the schemas that $metadata names at the service itself into the schema folder."""
    read = lambda path: urllib.request.urlopen(url + path, context=insecure(), timeout=30).read()
    fetched = []
    for reference in ET.fromstring(read("/redfish/v1/$metadata")):
        uri = reference.attrib.get("Uri", "")
        if reference.tag.endswith("Reference") and uri.startswith("/"):
            with open(os.path.join(into, uri.rsplit("/", 1)[-1]), "wb") as out:
                out.write(read(uri))
            fetched.append(uri)
    return fetched


def service_validator(validators, url, password, schemas, logs):
    env = dict(os.environ, PYTHONPATH=":".join(os.path.join(validators, part) for part in
                                              ("python-redfish-library/src", "Redfish-Tacklebox", "jsonpath-ng", "aenum",
                                               "sseclient")))
    env.pop("REQUESTS_CA_BUNDLE", None)
    env.pop("CURL_CA_BUNDLE", None)
    done = subprocess.run([PYTHON, os.path.join(validators, "Redfish-Service-Validator", "RedfishServiceValidator.py"), "-r",
                           url, "-u", "admin", "-p", password, "--authtype", "Session", "--schema_directory", schemas,
                           "--skipschema", "--logdir", logs], env=env, capture_output=True, text=True, timeout=900)
    counts = None
    lines = done.stdout.splitlines()
    for i, line in enumerate(lines):
        if re.search(r"PASS .*WARN .*FAIL", line) and i + 2 < len(lines):
            counts = [int(n) for n in re.findall(r"\d+", lines[i + 2])]
    findings = []
    for log in glob.glob(os.path.join(logs, "*", "RedfishServiceValidatorDebug_*.log")):
        with open(log) as source:
            findings += [line.split(" - redfish - ", 1)[-1].split(" - ", 1)[-1].strip()
                         for line in source if re.search(r" - (WARN|FAIL) - ", line)]
    return counts, findings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zqhost", required=True)
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()
    reference = os.environ.get("REDFISH_REFERENCE") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                                                   "redfish")
    validators = os.path.join(reference, "validators")
    if not os.path.exists(os.path.join(validators, "run")):
        unavailable(f"DMTF's validators are not at {validators} (../shared beside the checkout)")
    missing = [name for name in NEEDED
               if subprocess.run([PYTHON, "-c", "import " + name], capture_output=True).returncode != 0]
    if missing:
        unavailable("the validators need " + ", ".join(missing) + " (scripts/install-deps installs them)")
    shutil.rmtree(arguments.out, ignore_errors=True)
    os.makedirs(arguments.out)
    folder = tempfile.mkdtemp(prefix="zqserve-validators-")
    process = None
    try:
        process, url, password = start(arguments.zqhost, folder)
        subscribe(url, password)
        # The runner as it is, over TLS.
        run = subprocess.run([os.path.join(validators, "run"), url, "admin", password, os.path.join(arguments.out, "run")],
                             capture_output=True, text=True, timeout=1800)
        print(run.stdout, end="")
        with open(os.path.join(arguments.out, "run", "protocol.txt")) as source:
            summary = [line for line in source if line.startswith("Summary")]
        print("validators: Protocol Validator over TLS: " + (summary[-1].strip() if summary else "no summary"))
        protocol_clean = bool(summary) and ", FAIL: 0," in summary[-1]
        # The Service Validator once more, with the schemas the service serves itself.
        schemas = os.path.join(arguments.out, "csdl")
        shutil.copytree(os.path.join(reference, "csdl"), schemas)
        fetched = own_schemas(url, schemas)
        counts, findings = service_validator(validators, url, password, schemas, os.path.join(arguments.out, "service"))
        print("validators: Service Validator with the service's schemas (" + ", ".join(fetched) + "): pass, warn, fail, "
              "not tested = " + str(counts))
        for finding in findings:
            print("   " + finding)
        allowed = [f for f in findings if f.startswith("WARN - /IndicatorLED") and "Deprecated" in f]
        service_clean = counts is not None and counts[2] == 0 and len(findings) == len(allowed)
        if not (protocol_clean and service_clean):
            print("validators: FAILED (reports in " + arguments.out + ")")
            return 1
        print("validators: passed")
        return 0
    finally:
        if process is not None:
            process.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
