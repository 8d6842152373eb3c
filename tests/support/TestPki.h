#pragma once
// A throw-away certificate authority made with the openssl tool, and server certificates it
// signs, for tests of the TLS clients against loopback peers.
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"

class TestPki {
public:
    /// Makes the CA "<name>.key"/"<name>.crt" in the folder. Check Ok() afterwards.
    explicit TestPki(const TempFolder& folder, const std::string& name = "ca") : folder_(folder), ca_(name) {
        ok_ = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                  " -subj /CN=Test-CA-" + name + " -keyout " + Q(ca_ + ".key") + " -out " + Q(ca_ + ".crt") +
                  " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }
    bool Ok() const { return ok_; }
    std::string CaFile() const { return folder_.Path(ca_ + ".crt"); }

    /// A server certificate "<name>.crt" with key "<name>.key", signed by this CA, with the
    /// subject common name `commonName` and, unless empty, the subjectAltName value `altNames`
    /// (e.g. "DNS:localhost,IP:127.0.0.1"). False when the tool failed.
    bool MakeServer(const std::string& name, const std::string& commonName, const std::string& altNames) const {
        std::string ext = name + ".ext";
        std::ofstream(folder_.Path(ext)) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         << (altNames.empty() ? "" : "subjectAltName=" + altNames + "\n");
        return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
                   commonName + "' -keyout " + Q(name + ".key") + " -out " + Q(name + ".csr")) &&
               Run("openssl x509 -req -days 2 -in " + Q(name + ".csr") + " -CA " + Q(ca_ + ".crt") + " -CAkey " +
                   Q(ca_ + ".key") + " -set_serial " + std::to_string(++serial_) + " -extfile " + Q(ext) +
                   " -out " + Q(name + ".crt"));
    }
    std::string CertFile(const std::string& name) const { return folder_.Path(name + ".crt"); }
    std::string KeyFile(const std::string& name) const { return folder_.Path(name + ".key"); }

private:
    std::string Q(const std::string& file) const { return "'" + folder_.Path(file) + "'"; }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    const TempFolder& folder_;
    std::string ca_;
    bool ok_ = false;
    mutable int serial_ = 1000;
};
