"""A test CA for the TLS benchmarks, made with the openssl command for the run."""
import os
import subprocess


def make_certificate(folder, name):
    """A CA and a certificate it signs for NAME (a host name or an IPv4 address), in
    FOLDER; OpenSSL in our drivers trusts that CA alone (SSL_CERT_FILE, SSL_CERT_DIR).
    Returns the PEM files of the CA, the certificate and its key."""
    os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
    path = lambda file: os.path.join(folder, file)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", *key, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
                    "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE"], **quiet)
    subprocess.run(["openssl", "req", *key, "-keyout", path("server.key"), "-out", path("server.csr"),
                    "-subj", "/CN=" + name], **quiet)
    kind = "IP" if name.replace(".", "").isdigit() else "DNS"
    with open(path("server.ext"), "w", encoding="ascii") as f:
        f.write("subjectAltName=%s:%s\nextendedKeyUsage=serverAuth\n" % (kind, name))
    subprocess.run(["openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
                    path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2",
                    "-extfile", path("server.ext")], **quiet)
    os.environ["SSL_CERT_FILE"] = path("ca.pem")
    os.environ["SSL_CERT_DIR"] = path("empty")
    return path("ca.pem"), path("server.pem"), path("server.key")
