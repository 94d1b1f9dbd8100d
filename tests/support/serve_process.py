"""`zqhost serve` in a process of its own for a test: started with the test's arguments and
environment, found where its first line says it listens, and stopped again; and the test
certificate it serves with. The one starter of the service that the service's tests, the page's
test and the validators' run share."""

import os
import subprocess


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost in `folder`, valid for a day, with its
    private key readable by its owner only (the service refuses another); (certificate, key)."""
    certificate, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    return certificate, key


class ServeProcess:
    def __init__(self, zqhost, arguments, env, stderr=subprocess.PIPE):
        self.process = subprocess.Popen([zqhost, "serve", *arguments], env=env, stdout=subprocess.PIPE,
                                        stderr=stderr, text=True)
        # "zqhost serve: listening on http://127.0.0.1:PORT/redfish/v1/ (chassis /redfish/v1/Chassis/ID)"
        line = self.process.stdout.readline()
        if "listening on" not in line:
            self.process.kill()
            self.process.wait(10)
            said = self.process.stderr.read() if stderr == subprocess.PIPE else ""
            self._close_pipes()
            raise AssertionError("the service did not start: " + line + said)
        self.url = line.split("listening on ")[1].split()[0]
        self.origin = self.url.split("/redfish")[0]  # http(s)://127.0.0.1:PORT
        self.port = int(self.origin.rsplit(":", 1)[1])
        self.chassis = line.split("chassis ")[1].rstrip(")\n") if "chassis " in line else None

    def stop(self, kill=False, timeout=20):
        """Ends it, asked to or killed as a crash would end it; returns its exit status."""
        if self.process.returncode is None:
            if kill:
                self.process.kill()
            else:
                self.process.terminate()
            try:
                self.process.wait(timeout)
            finally:
                if self.process.poll() is None:
                    self.process.kill()
                    self.process.wait()
        self._close_pipes()
        return self.process.returncode

    def _close_pipes(self):
        for pipe in (self.process.stdout, self.process.stderr):
            if pipe is not None:
                pipe.close()
