#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/UpnpNat.h"
#include "platform/NetworkNamespace.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tests/support/TempFolder.h"

using Network::DeviceService_t;
using Network::ParseDeviceDescription;
using Network::SplitUrl;

namespace {

constexpr const char* kDescribeUrl = "http://192.168.1.1:5000/rootDesc.xml";

// A gateway description in the shape routers send: IGD, WAN device, WAN connection device.
std::string Description(const std::string& igdType, const std::string& services, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + extra +
           "<device><deviceType>" + igdType + "</deviceType><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>" +
           services + "</serviceList></device></deviceList></device></deviceList></device></root>";
}

std::string Service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control + "</controlURL></service>";
}

int Run(const std::vector<std::string>& argv, const std::string& output = {}) {
    int64_t pid = 0;
    int exitCode = -1;
    platform::SpawnOptions_t options;
    options.stdoutPath = output;
    if (platform::SpawnProcess(argv[0], argv, pid, options) != 0 || platform::WaitForProcess(pid, exitCode) != 0)
        return -1;
    return exitCode;
}

} // namespace

TEST(UpnpNat, SplitUrl) {
    struct Case { const char* url; bool ok; const char* host; uint16_t port; const char* path; };
    for (const Case& c : std::initializer_list<Case>{
             {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
             {"http://10.0.0.1/desc.xml", true, "10.0.0.1", 80, "/desc.xml"},
             {"http://10.0.0.1:80", false, "", 0, ""},
             {"http://10.0.0.1:49152/", true, "10.0.0.1", 49152, "/"},
             {"http://10.0.0.1:70000/x", true, "10.0.0.1", 70000 & 0xFFFF, "/x"},
             {"http://10.0.0.1/a:b", true, "10.0.0.1", 80, "/a:b"},
             {"10.0.0.1/desc.xml", false, "", 0, ""},
             {"", false, "", 0, ""}}) {
        const auto split = SplitUrl(c.url);
        ASSERT_EQ(split.has_value(), c.ok) << c.url;
        if (!split)
            continue;
        EXPECT_EQ(split->host, c.host) << c.url;
        EXPECT_EQ(split->port, c.port) << c.url;
        EXPECT_EQ(split->path, c.path) << c.url;
    }
}

TEST(UpnpNat, DeviceDescriptionsNameTheirConnectionService) {
    const std::string ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
    const std::string ppp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    const std::string igd1 = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    const std::string igd2 = "urn:schemas-upnp-org:device:InternetGatewayDevice:2";
    const std::string cannotFind = "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n";
    struct Case { std::string what, response, type, control, error; };
    std::string deep = "HTTP/1.1 200 OK\r\n\r\n<root>";
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    const std::vector<Case> cases{
        {"relative control URL behind the description's host", Description(igd1, Service(ip1, "/ctl/IPConn")), ip1,
         "http://192.168.1.1:5000/ctl/IPConn", ""},
        {"URLBase wins", Description(igd1, Service(ppp1, "/ctl/PPP"), "<URLBase>http://192.168.1.1:6000</URLBase>"),
         ppp1, "http://192.168.1.1:6000/ctl/PPP", ""},
        {"absolute control URL", Description(igd1, Service(ip1, "HTTP://192.168.1.1:7000/c")), ip1,
         "HTTP://192.168.1.1:7000/c", ""},
        {"first matching service", Description(igd1, Service("urn:x", "/a") + Service(ip1, "/b") + Service(ppp1, "/c")),
         ip1, "http://192.168.1.1:5000/b", ""},
        {"version 2 gateway walked", Description(igd2, Service(ip1, "/ctl")), ip1, "http://192.168.1.1:5000/ctl", ""},
        {"version 2 services only", Description(igd2, Service("urn:schemas-upnp-org:service:WANIPConnection:2", "/c")),
         "", "", cannotFind},
        {"prefixes and letter case",
         "HTTP/1.1 200 OK\r\n\r\n<s:root xmlns:s=\"urn:x\"><s:DEVICE><s:devicetype>" + igd1 +
             "</s:devicetype><s:DeviceList><s:device><s:deviceList><s:device><s:SERVICELIST><s:service>"
             "<s:SERVICETYPE>" + ip1 + "</s:SERVICETYPE><s:controlurl>/u</s:controlurl></s:service>"
             "</s:SERVICELIST></s:device></s:deviceList></s:device></s:DeviceList></s:DEVICE></s:root>",
         ip1, "http://192.168.1.1:5000/u", ""},
        {"cut off after the service", Description(igd1, Service(ip1, "/ctl")).substr(0, 520), ip1,
         "http://192.168.1.1:5000/ctl", ""},
        {"no XML", "HTTP/1.1 404 Not Found\r\n\r\nnothing here", "", "",
         "The device descripe XML file is not a valid XML file. Cann't find root element.\n"},
        {"nesting beyond the depth limit", deep, "", "",
         "The device descripe XML file is not a valid XML file. Cann't find root element.\n"},
        {"no device", "HTTP/1.1 200 OK\r\n\r\n<root><specVersion/></root>", "", "",
         "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {"gateway without device list",
         "HTTP/1.1 200 OK\r\n\r\n<root><device><deviceType>" + igd1 + "</deviceType></device></root>", "", "",
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceService_t service;
        std::string error;
        EXPECT_EQ(ParseDeviceDescription(c.response, kDescribeUrl, service, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(service.serviceType, c.type);
        EXPECT_EQ(service.controlUrl, c.control);
    }
    DeviceService_t service;
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription("<root/>", "http://192.168.1.1", service, error));
    EXPECT_EQ(error, "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n");
}

// A gateway of its own: miniupnpd in one network namespace, this client in another, joined by
// a veth pair on 10.77.1.0/24. The gateway's WAN side is a veth pair that leads nowhere.
class GatewayNamespaces {
public:
    GatewayNamespaces() {
        std::random_device random;
        const std::string id = std::to_string(random() % 100000000u);
        gateway_ = "trgw" + id;
        client_ = "trcl" + id;
        lan_ = "tl" + id;
        wan_ = "tw" + id;
    }
    ~GatewayNamespaces() {
        if (daemon_ > 0) {
            platform::KillProcess(daemon_);
            int exitCode = 0;
            platform::WaitForProcess(daemon_, exitCode);
        }
        for (const std::string& ns : made_)
            Run({"/usr/sbin/ip", "netns", "del", ns});
    }

    // Builds both namespaces and starts the gateway; false (with a test failure) on any step.
    bool Start() {
        for (const std::string& ns : {gateway_, client_}) {
            if (Run({"/usr/sbin/ip", "netns", "add", ns}) != 0)
                return false;
            made_.push_back(ns);
        }
        const std::string g = gateway_, c = client_;
        const std::vector<std::vector<std::string>> steps{
            {"link", "add", lan_ + "g", "type", "veth", "peer", "name", lan_ + "c"},
            {"link", "set", lan_ + "g", "netns", g},
            {"link", "set", lan_ + "c", "netns", c},
            {"-n", g, "addr", "add", "10.77.1.1/24", "dev", lan_ + "g"},
            {"-n", c, "addr", "add", "10.77.1.2/24", "dev", lan_ + "c"},
            {"-n", g, "link", "set", lan_ + "g", "up"},
            {"-n", c, "link", "set", lan_ + "c", "up"},
            {"-n", g, "link", "set", "lo", "up"},
            {"-n", c, "link", "set", "lo", "up"},
            {"-n", c, "route", "add", "default", "via", "10.77.1.1"},
            {"-n", g, "link", "add", wan_ + "a", "type", "veth", "peer", "name", wan_ + "b"},
            // miniupnpd refuses to map behind a private WAN address; this one is reachable from
            // nowhere, since the pair leads to nothing outside the namespace.
            {"-n", g, "addr", "add", "11.22.33.1/24", "dev", wan_ + "a"},
            {"-n", g, "link", "set", wan_ + "a", "up"},
            {"-n", g, "link", "set", wan_ + "b", "up"},
        };
        for (std::vector<std::string> step : steps) {
            step.insert(step.begin(), "/usr/sbin/ip");
            if (Run(step) != 0) {
                ADD_FAILURE() << "ip " << step[1] << " " << step[2] << " " << step[3] << " failed";
                return false;
            }
        }
        folder_.Put("rules.nft", "table inet tr_upnp {\n"
                                 " chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                                 " chain miniupnpd { }\n"
                                 " chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                                 " chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
                                 " chain prerouting_miniupnpd { }\n"
                                 " chain postrouting_miniupnpd { }\n"
                                 "}\n");
        if (Run({"/usr/sbin/ip", "netns", "exec", g, "/usr/sbin/nft", "-f", folder_.Path("rules.nft")}) != 0) {
            ADD_FAILURE() << "nft could not make the gateway's tables";
            return false;
        }
        folder_.Put("miniupnpd.conf", "ext_ifname=" + wan_ + "a\nlistening_ip=" + lan_ + "g\nhttp_port=5000\n"
                                      "enable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\nforce_igd_desc_v1=yes\n"
                                      "upnp_table_name=tr_upnp\nupnp_nat_table_name=tr_upnp\n"
                                      "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                      "allow 1024-65535 10.77.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
        // In the foreground (-d), so that it ends with the test; its log goes to standard error.
        // A pid file of its own: the default one is shared, and a second gateway of a test run
        // beside this one would take it for itself and exit.
        return platform::SpawnProcess("/usr/sbin/ip",
                                      {"/usr/sbin/ip", "netns", "exec", g, "/usr/sbin/miniupnpd", "-d", "-f",
                                       folder_.Path("miniupnpd.conf"), "-P", folder_.Path("miniupnpd.pid")},
                                      daemon_) == 0;
    }

    const std::string& Client() const { return client_; }

    // "upnpc -l" run in the calling thread's namespace.
    std::string ListMappings() {
        Run({"/usr/bin/upnpc", "-l"}, folder_.Path("upnpc.txt"));
        return folder_.Get("upnpc.txt");
    }

private:
    TempFolder folder_{"tessaroth-upnp-"};
    std::string gateway_, client_, lan_, wan_;
    std::vector<std::string> made_;
    int64_t daemon_ = 0;
};

TEST(UpnpNat, MapsBothPortsOnARealGatewayAndRemovesThemAtShutdown) {
    for (const char* tool : {"/usr/sbin/miniupnpd", "/usr/bin/upnpc", "/usr/sbin/nft", "/usr/sbin/ip"})
        if (!std::filesystem::exists(tool))
            GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs miniupnpd-nftables, "
                                    "miniupnpc, nftables and iproute2)";
    GatewayNamespaces network;
    ASSERT_TRUE(network.Start());

    // The client's whole conversation runs on one thread inside the client namespace; the
    // port-mapping job's thread inherits it.
    std::thread client([&] {
        ASSERT_TRUE(platform::JoinNetworkNamespace(network.Client()));
        // Each listing searches for the gateway for a couple of seconds.
        std::string list;
        const auto listUntil = [&](auto done) {
            for (int i = 0; i < 20; ++i) {
                list = network.ListMappings();
                if (done())
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(listUntil([&] { return list.find("desc: http://10.77.1.1:5000/rootDesc.xml") != std::string::npos; }))
            << "the gateway does not answer: " << list;

        // A port the gateway does not allow is refused with the mapping named.
        Network::UPNPNAT nat;
        nat.init(5, 10);
        ASSERT_TRUE(nat.discovery()) << nat.get_last_error();
        EXPECT_EQ(nat.ControlUrl(), "http://10.77.1.1:5000/ctl/IPConn");
        EXPECT_EQ(nat.LocalAddress(), "10.77.1.2");
        EXPECT_FALSE(nat.add_port_mapping("TR_Server_UDP", "10.77.1.2", 80, 80, "UDP"));
        EXPECT_STREQ(nat.get_last_error(), "Fail to add port mapping (TR_Server_UDP/UDP)\n");
        EXPECT_EQ(nat.Status(), 8);

        Network::StartPortForwarding(12345);
        EXPECT_TRUE(listUntil([&] {
            return list.find("TR_Server_TCP") != std::string::npos && list.find("TR_Server_UDP") != std::string::npos;
        })) << list;
        EXPECT_NE(list.find("UDP 12345->10.77.1.2:12345 'TR_Server_UDP'"), std::string::npos) << list;
        EXPECT_NE(list.find("TCP 12345->10.77.1.2:12345 'TR_Server_TCP'"), std::string::npos) << list;

        Network::StopPortForwarding();
        list = network.ListMappings();
        EXPECT_NE(list.find("ExternalIPAddress"), std::string::npos) << list;
        EXPECT_EQ(list.find("TR_Server_"), std::string::npos) << list;
    });
    client.join();
}
