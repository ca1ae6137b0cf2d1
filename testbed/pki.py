"""Test certificate authorities and server certificates, made with openssl at
start-up inside the testbed's private directory."""

import os
import subprocess

OPENSSL = "/usr/bin/openssl"


def _run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _key(path):
    _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-out", path)
    os.chmod(path, 0o600)


def make_ca(directory, name, common_name):
    """Creates <name>.key and <name>.pem; returns the certificate's path."""
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    _key(key)
    _run("req", "-x509", "-new", "-key", key, "-out", cert, "-days", "2",
         "-subj", "/CN=" + common_name,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return cert


def make_server_cert(directory, name, ca_name, dns_names):
    """Creates <name>.key and <name>.pem signed by the CA <ca_name>."""
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    csr = os.path.join(directory, name + ".csr")
    ext = os.path.join(directory, name + ".ext")
    _key(key)
    _run("req", "-new", "-key", key, "-out", csr, "-subj", "/CN=" + dns_names[0])
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in dns_names) + "\n")
        f.write("basicConstraints=CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        f.write("extendedKeyUsage=serverAuth\n")
    _run("x509", "-req", "-in", csr, "-CA", os.path.join(directory, ca_name + ".pem"),
         "-CAkey", os.path.join(directory, ca_name + ".key"), "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key
