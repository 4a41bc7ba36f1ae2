# The viewer page in headless Chromium, read through its DOM: what a person watching it would see;
# directly, and through the shipped HAProxy front door with TLS, HTTP/2 and a signed-in user.
import base64
import hashlib
import os
import pathlib
import re
import shutil
import socket
import subprocess

import pytest

from conftest import free_port, wait_for

webdriver = pytest.importorskip("selenium.webdriver", reason="needs python3-selenium")
DRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(not (DRIVER and shutil.which("chromium")), reason="needs chromium and chromium-driver")
ROWS = "return [...document.querySelectorAll('#events tr')].reverse().map(r => [r.cells[2].textContent, r.cells[1].textContent])"


@pytest.fixture
def certificate(tmp_path):  # a key pair for 127.0.0.1, and the hash of its public key
    run = lambda *command, data=None: subprocess.run(command, input=data, capture_output=True, check=True).stdout
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-keyout",
        tmp_path / "relay.pem.key", "-out", tmp_path / "relay.pem", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    key = run("openssl", "pkey", "-pubin", "-outform", "der", data=run("openssl", "x509", "-in", tmp_path / "relay.pem", "-pubkey", "-noout"))
    return tmp_path / "relay.pem", base64.b64encode(hashlib.sha256(key).digest()).decode()


@pytest.fixture
def page(certificate):  # trusts that certificate alone
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--window-size=1100,420", f"--ignore-certificate-errors-spki-list={certificate[1]}"):
        options.add_argument(argument)  # no sandbox: the suite runs as root
    driver = webdriver.Chrome(service=webdriver.chrome.service.Service(DRIVER), options=options)
    yield driver
    driver.quit()  # ends the browser, then the driver by its pid


def test_events_arrive_in_order_and_none_is_lost_or_repeated_when_the_connection_is_cut(start, page):
    relay = start().listening()
    page.get(f"http://127.0.0.1:{relay.stream}/")
    state = lambda: page.find_element("id", "state").text
    assert wait_for(lambda: state() == "open")
    sent = [["<b>first</b> & more", "127.0.0.1"], ["second", "127.0.0.2"], ["third", "127.0.0.3"]]
    for text, source in sent:
        relay.send(text.encode(), source)
    assert wait_for(lambda: page.execute_script(ROWS) == sent)
    # Cut the browser's end of the stream as a broken network would (the relay's end gets a reset);
    # events go on while the page reconnects, and it must resume after the last one it saw.
    subprocess.run(["ss", "-K", "dst", "127.0.0.1", "dport", "=", str(relay.stream)], check=True)
    away = 0
    for n in range(500):
        away += state() != "open"
        sent.append([f"during {n}", "127.0.0.1"])
        relay.send(sent[-1][0].encode())
        if away and state() == "open":
            break
    assert away and state() == "open"
    assert wait_for(lambda: page.execute_script(ROWS) == sent), page.execute_script(ROWS)[-5:]


def front_door(relay, pem, alpn):  # the shipped configuration on a free port, with a user "viewer", password "secret"
    port, text = free_port(socket.SOCK_STREAM), (pathlib.Path(__file__).parents[2] / "packaging/examples/haproxy-front-door.cfg").read_text()
    password = subprocess.run(["openssl", "passwd", "-6", "secret"], capture_output=True, check=True).stdout.decode().strip()
    for old, new in {"bind :443": f"bind 127.0.0.1:{port}", "    bind :80\n": "", "/etc/haproxy/certs/relay.pem": str(pem),
                     "/run/haproxy/": f"{pem.parent}/", "/dev/log": "stdout", "127.0.0.1:3677": f"127.0.0.1:{relay.stream}",
                     "$6$replace-me$": password, " alpn h2,http/1.1": " alpn h2,http/1.1" if alpn else ""}.items():
        text = text.replace(old, new)
    (pem.parent / "haproxy.cfg").write_text(text)
    return port, subprocess.Popen(["haproxy", "-db", "-f", pem.parent / "haproxy.cfg"], stdout=subprocess.DEVNULL)


def ssl_connections(folder):  # HAProxy's own count, from its stats socket
    with socket.socket(socket.AF_UNIX) as stats:
        stats.connect(str(folder / "admin.sock"))
        stats.sendall(b"show info\n")
        return int(re.search(rb"\nCurrSslConns: (\d+)\n", stats.makefile("rb").read())[1])


@pytest.mark.parametrize("alpn,protocol,receiving", [(True, b"HTTP/2 ", 10), (False, b"HTTP/1.0 ", 6)])
def test_the_front_door_serves_signed_in_users_over_tls_and_http2_to_every_tab(start, page, certificate, alpn, protocol, receiving):
    relay = start("--allow-clients=127.0.0.1/32").listening()
    sent = [[text, f"127.0.0.{20 + n}"] for n, text in enumerate(["ALARM door 3 open", "badge 4411 at gate 2", "pump 2: 3.1 bar"])]
    for text, source in sent:
        relay.send(text.encode(), source)
    port, door = front_door(relay, certificate[0], alpn)
    try:
        assert wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        curl = ["curl", "-sik", "--http2", "-N", "--max-time", "2", "-H", "Accept: text/event-stream", f"https://127.0.0.1:{port}/?recent=3"]
        assert subprocess.run(curl, capture_output=True).stdout.split(b"\r\n")[0].split()[1] == b"401"
        answer = subprocess.run([*curl, "-u", "viewer:secret"], capture_output=True).stdout  # the relay's version, in 1.1
        assert answer.startswith(protocol + b"200") and answer.count(b"data: ") == 3, answer
        page.execute_cdp_cmd("Network.enable", {})  # signs every request in, EventSource's too
        page.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic dmlld2VyOnNlY3JldA=="}})
        page.get(f"https://127.0.0.1:{port}/")
        assert wait_for(lambda: page.execute_script(ROWS) == sent)  # the recent events, on opening
        assert wait_for(lambda: page.find_element("id", "alive").text != "not yet", 7)
        executable = pathlib.Path(os.environ["KORVEL_EXECUTABLE"])
        alpn and page.save_screenshot(next(p for p in executable.parents if (p / "CMakeCache.txt").exists()) / "viewer-front-door.png")
        # Ten tabs' streams from one page: each receives the last event on opening, if it opens at all.
        page.execute_script("source.close(); window.got = new Set(); for (let i = 0; i < 10; i++) new EventSource('/?recent=1&n=' + i).onmessage = () => got.add(i);")
        assert wait_for(lambda: page.execute_script("return got.size") == receiving)
        assert not wait_for(lambda: page.execute_script("return got.size") > receiving, 1)
        assert (ssl_connections(certificate[0].parent) == 1) == alpn  # one connection of the browser carries them all
    finally:
        door.terminate()
        door.wait(5)
