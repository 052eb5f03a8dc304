"""A private network for end-to-end tests of the built program.

`ContentServer` makes a network namespace of its own (loopback only), whose
hosts file maps the program's built-in content-delivery host to 127.0.0.1 and
whose certificate store trusts a test CA made on the spot, and runs nginx in it
on the fixed ports 80 and 443 serving a folder under "/live/". Everything
started with `run()`/`spawn()` sees that network, that hosts file and that
store, so the program runs unchanged: same host name, same ports, same system
certificate bundle path.

`ip netns exec` bind-mounts every entry of /etc/netns/<name>/ over /etc/<entry>
in the child's own mount namespace, which is how the hosts file and /etc/ssl
are replaced for the processes inside and for nobody else.

Clean-up runs on every way out that can be caught (normal end, exceptions,
SIGTERM/SIGINT/SIGHUP); a run killed outright leaves its namespace behind, so
each new fixture first removes those of runs whose process is gone.

Needs root (network namespaces, ports below 1024, /etc/netns).
"""

import os
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
import time

NETNS_ETC = "/etc/netns"
NETNS_RUN = "/run/netns"
NAME_PREFIX = "dze2e-"

SKIP = 77  # ctest SKIP_RETURN_CODE for the tests that use this fixture


def have_privileges():
    """True when this process can make a network namespace and run a program
    in it (root with the needed capabilities, ip and nginx installed). Tried
    for real with a throw-away namespace, since a container may refuse it even
    to root."""
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("nginx") is None:
        return False
    probe = f"{NAME_PREFIX}{os.getpid()}-probe"
    try:
        if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
            return False
        os.makedirs(os.path.join(NETNS_ETC, probe), exist_ok=True)
        with open(os.path.join(NETNS_ETC, probe, "hosts"), "w", encoding="ascii") as f:
            f.write("127.0.0.1\tlocalhost\n")
        return subprocess.run(["ip", "netns", "exec", probe, "true"],
                              capture_output=True).returncode == 0
    except OSError:
        return False
    finally:
        remove_namespace(probe)


def _quiet(argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def remove_namespace(name):
    """Ends every process in the namespace and removes it with its /etc and
    /run traces. Safe to call for a namespace that is partly gone."""
    if os.path.exists(os.path.join(NETNS_RUN, name)):
        pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True,
                              check=False).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        _quiet(["ip", "netns", "del", name])
    # `ip netns del` can leave the bind mount of the namespace file behind.
    run_path = os.path.join(NETNS_RUN, name)
    if os.path.exists(run_path):
        _quiet(["umount", "-l", run_path])
        try:
            os.remove(run_path)
        except OSError:
            pass
    shutil.rmtree(os.path.join(NETNS_ETC, name), ignore_errors=True)


def sweep_stale_namespaces():
    """Removes the namespaces of earlier runs whose test process has died."""
    names = set()
    for folder in (NETNS_RUN, NETNS_ETC):
        if os.path.isdir(folder):
            names.update(n for n in os.listdir(folder) if n.startswith(NAME_PREFIX))
    for name in names:
        m = re.match(re.escape(NAME_PREFIX) + r"(\d+)-", name)
        if m and not _pid_alive(int(m.group(1))):
            remove_namespace(name)


def make_test_pki(folder, host, ca_name="DZ end-to-end test CA"):
    """A CA and a server certificate for `host` signed by it, made with the
    openssl tool. Returns (ca_cert, server_cert, server_key) paths."""
    ca_key = os.path.join(folder, "ca.key")
    ca_crt = os.path.join(folder, "ca.crt")
    srv_key = os.path.join(folder, "server.key")
    srv_csr = os.path.join(folder, "server.csr")
    srv_crt = os.path.join(folder, "server.crt")
    ext = os.path.join(folder, "server.ext")
    # RSA, not ECDSA: Wine 8's crypt32 checks a certificate's ECDSA signature
    # with r and s stripped of their leading zero bytes, so about one
    # certificate in 128 (r or s below 2^248) fails under Wine, and every TLS
    # hand-shake of that session ends in 12157. An RSA signature always has
    # the key's length.
    key = ["-newkey", "rsa:2048", "-nodes"]
    subprocess.run(["openssl", "req", "-x509", *key, "-keyout", ca_key, "-out", ca_crt,
                    "-days", "2", "-subj", "/CN=" + ca_name,
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-new", *key, "-keyout", srv_key, "-out", srv_csr,
                    "-subj", "/CN=" + host], check=True, capture_output=True)
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                f"subjectAltName=DNS:{host}\n")
    subprocess.run(["openssl", "x509", "-req", "-in", srv_csr, "-CA", ca_crt, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", srv_crt],
                   check=True, capture_output=True)
    return ca_crt, srv_crt, srv_key


_NGINX_CONF = """\
worker_processes 1;
user root;
pid {dir}/nginx.pid;
error_log {dir}/error.log info;
events {{ worker_connections 64; }}
http {{
    log_format dz '$request_method $uri $status $body_bytes_sent range="$http_range" '
                  'port=$server_port agent="$http_user_agent" if_range="$http_if_range" '
                  'host="$http_host" cache_control="$http_cache_control" '
                  'pragma="$http_pragma" https="$https"';
    access_log {dir}/access.log dz;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
    default_type application/octet-stream;
    types {{ text/plain version; text/html html; }}
    sendfile off;
    server {{
        listen 80;
        listen 443 ssl;
        server_name _;
        ssl_certificate {crt};
        ssl_certificate_key {key};
        root {dir}/www;
        location /live/ {{
            limit_rate {rate};
        }}
        location = /live/to-http {{ return 302 http://$host/live/a.version; }}
        location = /live/to-https {{ return 302 https://$host/live/a.version; }}
        location /slow/ {{
            alias {dir}/www/live/;
            limit_rate 256k;
        }}
    }}
}}
"""


class ContentServer:
    """The namespace, its hosts file and certificate store, and nginx in it.

    host:       the name the program has built in (mapped to 127.0.0.1)
    serve:      False for a namespace with the name mapped but nothing listening
    limit_rate: nginx's limit_rate for /live/ ("0" = unlimited, "20k", ...)
    """

    def __init__(self, host, serve=True, limit_rate="0"):
        self.host = host
        self.serve = serve
        self.limit_rate = limit_rate
        self.name = f"{NAME_PREFIX}{os.getpid()}-{secrets.token_hex(3)}"
        self.dir = tempfile.mkdtemp(prefix="dz-netns-")
        self.www = os.path.join(self.dir, "www")
        self.live = os.path.join(self.www, "live")
        self.access_log = os.path.join(self.dir, "access.log")
        self.ca_cert = None
        self._nginx = None
        self._old_handlers = {}
        self._closed = False

    # --- lifetime -------------------------------------------------------------

    def __enter__(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            self._old_handlers[sig] = signal.signal(sig, self._on_signal)
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _on_signal(self, signum, _frame):
        self.close()
        raise SystemExit(128 + signum)

    def _start(self):
        sweep_stale_namespaces()
        os.chmod(self.dir, 0o755)
        os.makedirs(self.live)
        os.makedirs(os.path.join(self.dir, "tmp"))
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        subprocess.run(["ip", "-n", self.name, "link", "set", "lo", "up"], check=True,
                       capture_output=True)

        self.ca_cert, crt, key = make_test_pki(self.dir, self.host)
        etc = os.path.join(NETNS_ETC, self.name)
        os.makedirs(os.path.join(etc, "ssl", "certs"))
        with open(os.path.join(etc, "hosts"), "w", encoding="ascii") as f:
            f.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\t{self.host}\n")
        # libcurl built against OpenSSL reads /etc/ssl/certs/ca-certificates.crt;
        # the whole /etc/ssl is replaced, so openssl.cnf comes along.
        shutil.copyfile(self.ca_cert, os.path.join(etc, "ssl", "certs", "ca-certificates.crt"))
        if os.path.exists("/etc/ssl/openssl.cnf"):
            shutil.copyfile("/etc/ssl/openssl.cnf", os.path.join(etc, "ssl", "openssl.cnf"))

        if not self.serve:
            return
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write(_NGINX_CONF.format(dir=self.dir, crt=crt, key=key, rate=self.limit_rate))
        open(self.access_log, "w", encoding="ascii").close()
        # nginx's compiled-in error log may be unwritable; -e points it at ours.
        self._nginx = subprocess.Popen(
            ["ip", "netns", "exec", self.name, "nginx", "-c", conf, "-p", self.dir,
             "-e", os.path.join(self.dir, "error.log"), "-g", "daemon off;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.publish_text("probe.txt", "ok")
        # Bounds a hang only: a loaded machine may take seconds to start it.
        deadline = time.monotonic() + 60
        while True:
            r = self.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                          f"https://{self.host}/live/probe.txt"], capture_output=True, text=True)
            if r.stdout == "200":
                break
            if self._nginx.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("nginx did not come up in the namespace: " + self.error_log())
            time.sleep(0.05)
        os.remove(os.path.join(self.live, "probe.txt"))
        self.clear_log()

    def close(self):
        if self._closed:
            return
        self._closed = True
        if self._nginx is not None and self._nginx.poll() is None:
            self._nginx.terminate()
            try:
                self._nginx.wait(5)
            except subprocess.TimeoutExpired:
                self._nginx.kill()
                self._nginx.wait()
        remove_namespace(self.name)
        shutil.rmtree(self.dir, ignore_errors=True)
        for sig, handler in self._old_handlers.items():
            signal.signal(sig, handler)

    # --- inside the namespace -------------------------------------------------

    def command(self, argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def run(self, argv, **kw):
        kw.setdefault("check", False)
        return subprocess.run(self.command(argv), **kw)

    def spawn(self, argv, **kw):
        return subprocess.Popen(self.command(argv), **kw)

    # --- what is served -------------------------------------------------------

    # A name may lead with a folder under /live/ ("x64/DOZizizoz_v2.ex_").
    def _published_path(self, name):
        path = os.path.join(self.live, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def publish_text(self, name, text):
        with open(self._published_path(name), "w", encoding="utf-8") as f:
            f.write(text)

    def publish_file(self, name, source):
        shutil.copyfile(source, self._published_path(name))

    def unpublish(self, name):
        try:
            os.remove(os.path.join(self.live, name))
        except FileNotFoundError:
            pass

    # --- what was asked for ---------------------------------------------------

    def log_lines(self):
        with open(self.access_log, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f]

    def requests_for(self, name):
        return [line for line in self.log_lines() if f"/live/{name} " in line]

    def clear_log(self):
        # nginx appends (O_APPEND), so truncating in place is safe.
        open(self.access_log, "w", encoding="ascii").close()

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()[-4000:]
        except FileNotFoundError:
            return ""
