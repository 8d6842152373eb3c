#include "net/UpnpNat.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "core/TextEncoding.h"

namespace Network {

namespace {

constexpr size_t kSearchBufferSize = 102400;
// A gateway's description is a few kilobytes and a SOAP answer less; anything far larger is
// not a gateway worth reading.
constexpr size_t kDescriptionLimit = 256 * 1024;
constexpr size_t kSoapResponseLimit = 64 * 1024;
constexpr size_t kDescriptionDepthLimit = 32;
constexpr int kReceiveTimeoutMs = 5000;
constexpr uint32_t kConnectTimeoutMs = 5000;

// The search target in the standard's spelling: gateways compare it exactly.
constexpr const char* kSearchRequest = "M-SEARCH * HTTP/1.1\r\nST:upnp:rootdevice\r\nMX: 3\r\nMan:\"ssdp:discover\"\r\n"
                                       "HOST: 239.255.255.250:1900\r\n\r\n";
constexpr const char* kGatewayDevice = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr const char* kWanDevice = "urn:schemas-upnp-org:device:WANDevice:1";
constexpr const char* kWanConnectionDevice = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
constexpr const char* kWanIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kWanPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The element's name behind its namespace prefix, if any.
std::string_view LocalName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node FindChild(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && EqualsIgnoringAsciiCase(LocalName(child), name))
            return child;
    return {};
}

// The first text of the element's child `name`, or nothing.
std::optional<std::string> ChildText(const pugi::xml_node& node, std::string_view name) {
    const pugi::xml_node child = FindChild(node, name);
    for (pugi::xml_node text = child.first_child(); text; text = text.next_sibling())
        if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
            std::string value = text.value();
            while (!value.empty() && IsAsciiWhiteSpace(value.back()))
                value.pop_back();
            size_t start = 0;
            while (start < value.size() && IsAsciiWhiteSpace(value[start]))
                ++start;
            return value.substr(start);
        }
    return std::nullopt;
}

// One level of the device walk: the first "device" child of `list` of the wanted type, else the
// last one looked at; `current` stays when the list holds none.
void WalkDevices(const pugi::xml_node& list, const char* wantedType, pugi::xml_node& current) {
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || !EqualsIgnoringAsciiCase(LocalName(child), "device"))
            continue;
        current = child;
        if (ChildText(child, "deviceType") == std::optional<std::string>(wantedType))
            return;
    }
}

size_t Depth(const pugi::xml_node& root) {
    size_t deepest = 0;
    std::vector<std::pair<pugi::xml_node, size_t>> open{{root, 0}};
    while (!open.empty()) {
        auto [node, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > kDescriptionDepthLimit)
            return deepest;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            open.emplace_back(child, depth + 1);
    }
    return deepest;
}

// A gateway on this machine's own network: a private or link-local IPv4 address.
bool IsLocalNetworkAddress(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

std::string HostOf(const platform::SocketAddress_t& address) {
    std::string text = address.ToString();
    const size_t colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

} // namespace

std::optional<SplitUrl_t> SplitUrl(std::string_view url) {
    const size_t scheme = url.find("://");
    if (url.size() < 3 || scheme == std::string_view::npos)
        return std::nullopt;
    const size_t hostStart = scheme + 3;
    const size_t slash = url.find('/', hostStart);
    if (slash == std::string_view::npos)
        return std::nullopt;
    SplitUrl_t split;
    const size_t colon = url.substr(0, slash).find(':', hostStart);
    if (colon != std::string_view::npos) {
        split.host = url.substr(hostStart, colon - hostStart);
        uint32_t port = 0;
        for (size_t i = colon + 1; i < slash && std::isdigit(static_cast<unsigned char>(url[i])); ++i)
            port = (port * 10 + uint32_t(url[i] - '0')) & 0xFFFFFF;
        split.port = uint16_t(port);
    } else {
        split.host = url.substr(hostStart, slash - hostStart);
        split.port = 80;
    }
    split.path = url.substr(slash);
    return split;
}

bool ParseDeviceDescription(std::string_view response, const std::string& describeUrl, DeviceService_t& service,
                            std::string& error) {
    // The description follows the HTTP headers; loose text before the first "<" is no XML.
    const size_t headersEnd = response.find("\r\n\r\n");
    std::string_view body = headersEnd == std::string_view::npos ? response : response.substr(headersEnd + 4);
    const size_t firstTag = body.find('<');
    body = firstTag == std::string_view::npos ? std::string_view() : body.substr(firstTag);

    pugi::xml_document document;
    // A description cut off early still gives the elements read so far.
    document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node root;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        root = child;
        if (EqualsIgnoringAsciiCase(LocalName(child), "root"))
            break;
    }
    if (!root || Depth(document) > kDescriptionDepthLimit) {
        error = "The device descripe XML file is not a valid XML file. Cann't find root element.\n";
        return false;
    }

    std::string baseUrl;
    if (std::optional<std::string> urlBase = ChildText(root, "URLBase"); urlBase && !urlBase->empty()) {
        baseUrl = *urlBase;
    } else {
        const size_t slash = describeUrl.size() > 7 ? describeUrl.find('/', 7) : std::string::npos;
        if (slash == std::string::npos) {
            error = "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n";
            return false;
        }
        baseUrl = describeUrl.substr(0, slash);
    }

    pugi::xml_node device;
    WalkDevices(root, kGatewayDevice, device);
    if (!device) {
        error = "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n";
        return false;
    }
    pugi::xml_node list = FindChild(device, "deviceList");
    if (!list) {
        error = " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n";
        return false;
    }
    WalkDevices(list, kWanDevice, device);
    list = FindChild(device, "deviceList");
    if (!list) {
        error = " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n";
        return false;
    }
    WalkDevices(list, kWanConnectionDevice, device);
    const pugi::xml_node services = FindChild(device, "serviceList");
    if (!services) {
        error = " Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n";
        return false;
    }
    for (pugi::xml_node child = services.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || !EqualsIgnoringAsciiCase(LocalName(child), "service"))
            continue;
        const std::optional<std::string> type = ChildText(child, "serviceType");
        if (type != std::optional<std::string>(kWanIpService) && type != std::optional<std::string>(kWanPppService))
            continue;
        const std::optional<std::string> control = ChildText(child, "controlURL");
        // A service without a control address cannot be asked anything.
        if (!control || control->empty())
            continue;
        service.serviceType = *type;
        const bool absolute = control->find("http://") != std::string::npos || control->find("HTTP://") != std::string::npos;
        service.controlUrl = absolute ? *control : baseUrl + *control;
        return true;
    }
    error = "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n";
    return false;
}

// ---- UPNPNAT ----------------------------------------------------------------------------------

bool UPNPNAT::init(int attemptCount, int secondValue) {
    attempts = attemptCount;
    spare_value = secondValue;
    status = 0;
    return true;
}

bool UPNPNAT::Fail(std::string text) {
    status = 8;
    last_error = std::move(text);
    return false;
}

void UPNPNAT::Pause() {
    for (int i = 0; i < 20 && !stop_.load(std::memory_order_relaxed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool UPNPNAT::tcp_connect(const char* host, unsigned short port) {
    const std::optional<platform::SocketAddress_t> address = platform::SocketAddress_t::FromNumeric(host, port);
    if (address && address->Family() == platform::EAddressFamily::IPv4) {
        for (int attempt = 0; attempt < attempts && !stop_.load(std::memory_order_relaxed); ++attempt) {
            if (attempt > 0)
                Pause();
            if (platform::Connect(*address, kConnectTimeoutMs, tcp_socket) == platform::ESocketError::None) {
                status = 2;
                return true;
            }
        }
    }
    tcp_socket.Close();
    char text[128];
    std::snprintf(text, sizeof text, "Fail to connect to %.60s:%i (using TCP)\n", host, int(port));
    return Fail(text);
}

bool UPNPNAT::ReceiveResponse(std::string& response, size_t limit) {
    std::vector<uint8_t> piece(kSearchBufferSize);
    for (;;) {
        platform::PollEntry_t entry(tcp_socket, platform::POLL_READ);
        if (platform::Poll(std::span<platform::PollEntry_t>(&entry, 1), kReceiveTimeoutMs) <= 0)
            return true;
        size_t received = 0;
        if (platform::Receive(tcp_socket, piece, received) != platform::ESocketError::None || received == 0)
            return true;
        if (response.size() + received > limit)
            return false;
        response.append(reinterpret_cast<const char*>(piece.data()), received);
    }
}

namespace {
bool SendAll(const platform::Socket_t& socket, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        size_t sent = 0;
        if (platform::Send(socket, {reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done}, sent) !=
                platform::ESocketError::None ||
            sent == 0)
            return false;
        done += sent;
    }
    return true;
}
} // namespace

bool UPNPNAT::get_description() {
    const std::optional<SplitUrl_t> url = SplitUrl(describe_url);
    if (!url)
        return Fail("Failed to parseURl: " + describe_url + "\n");
    if (!tcp_connect(url->host.c_str(), url->port))
        return false;
    platform::SocketAddress_t local;
    if (platform::GetLocalAddress(tcp_socket, local) == platform::ESocketError::None)
        local_address = HostOf(local);
    SendAll(tcp_socket, "GET " + url->path + " HTTP/1.1\r\nHost: " + url->host + ":" + std::to_string(url->port) +
                            "\r\n\r\n");
    description_info.clear();
    if (!ReceiveResponse(description_info, kDescriptionLimit))
        return Fail("The device description is larger than " + std::to_string(kDescriptionLimit) + " bytes.\n");
    return true;
}

bool UPNPNAT::parser_description() {
    DeviceService_t service;
    std::string error;
    if (!ParseDeviceDescription(description_info, describe_url, service, error))
        return Fail(error);
    // The gateway that answered the search is the only host the requests go to.
    const std::optional<SplitUrl_t> described = SplitUrl(describe_url);
    const std::optional<SplitUrl_t> control = SplitUrl(service.controlUrl);
    if (!described || !control || control->host != described->host)
        return Fail("The control URL " + service.controlUrl + " is not on the gateway.\n");
    service_type = service.serviceType;
    control_url = service.controlUrl;
    tcp_socket.Close();
    status = 4;
    return true;
}

bool UPNPNAT::discovery() {
    platform::Socket_t udp;
    platform::OpenOptions_t options;
    options.forceIPv4 = true;
    if (platform::OpenUdpSocket(options, udp)) {
        const std::optional<platform::SocketAddress_t> group = platform::SocketAddress_t::FromNumeric("239.255.255.250", 1900);
        const std::string_view request(kSearchRequest);
        size_t sent = 0;
        platform::SendTo(udp, {reinterpret_cast<const uint8_t*>(request.data()), request.size()}, *group, sent);
        std::vector<uint8_t> buffer(kSearchBufferSize + 1);
        for (int attempt = 0; attempt < attempts && !stop_.load(std::memory_order_relaxed); ++attempt) {
            size_t received = 0;
            platform::SocketAddress_t sender;
            std::fill(buffer.begin(), buffer.end(), 0);
            if (platform::ReceiveFrom(udp, {buffer.data(), kSearchBufferSize}, received, sender) !=
                    platform::ESocketError::None ||
                received == 0) {
                Pause();
                continue;
            }
            const std::string reply(reinterpret_cast<const char*>(buffer.data()));
            const size_t http = reply.find("http://");
            const size_t cr = http == std::string::npos ? std::string::npos : reply.find('\r', http);
            if (reply.find("200 OK") == std::string::npos || cr == std::string::npos)
                continue;
            describe_url = reply.substr(http, cr - http);
            // Only a gateway of the local network, describing itself, is asked anything.
            const std::optional<SplitUrl_t> url = SplitUrl(describe_url);
            const std::string senderHost = HostOf(sender);
            if (!url || url->host != senderHost || !IsLocalNetworkAddress(senderHost))
                continue;
            if (get_description() && parser_description()) {
                status = 1;
                return true;
            }
            tcp_socket.Close();
            Pause();
        }
    }
    return Fail("Fail to find an UPNP NAT.\n");
}

bool UPNPNAT::SoapRequest(const char* action, const std::string& arguments, std::string& response) {
    const std::optional<SplitUrl_t> url = SplitUrl(control_url);
    if (!url)
        return Fail("Fail to parseURl: " + control_url + "\n");
    if (!tcp_connect(url->host.c_str(), url->port))
        return false;
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                       "<s:Body>\r\n";
    body += std::string("<u:") + action + " xmlns:u=\"" + service_type + "\">\r\n";
    body += arguments + "</u:" + action + ">\r\n";
    body += "</s:Body>\r\n</s:Envelope>\r\n";
    std::string request = "POST " + url->path + " HTTP/1.1\r\nHOST: " + url->host + ":" + std::to_string(url->port) +
                          "\r\nSOAPACTION:\"" + service_type + "#" + action +
                          "\"\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " +
                          std::to_string(body.size()) + " \r\n\r\n" + body;
    SendAll(tcp_socket, request);
    const bool whole = ReceiveResponse(response, kSoapResponseLimit);
    tcp_socket.Close();
    return whole;
}

bool UPNPNAT::add_port_mapping(const char* description, const char* internalClient, unsigned short externalPort,
                               unsigned short internalPort, const char* protocol) {
    char arguments[1024];
    std::snprintf(arguments, sizeof arguments,
                  "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>%u</NewExternalPort>\r\n"
                  "<NewProtocol>%s</NewProtocol>\r\n<NewInternalPort>%u</NewInternalPort>\r\n"
                  "<NewInternalClient>%s</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n"
                  "<NewPortMappingDescription>%s</NewPortMappingDescription>\r\n"
                  "<NewLeaseDuration>63072000</NewLeaseDuration>\r\n",
                  unsigned(externalPort), protocol, unsigned(internalPort), internalClient, description);
    std::string response;
    const bool answered = SoapRequest("AddPortMapping", arguments, response);
    if (status == 8 && !answered && last_error.starts_with("Fail to"))
        return false;
    if (!answered || response.find("200 OK") == std::string::npos)
        return Fail(std::string("Fail to add port mapping (") + description + "/" + protocol + ")\n");
    status = 5;
    return true;
}

bool UPNPNAT::delete_port_mapping(unsigned short externalPort, const char* protocol) {
    char arguments[256];
    std::snprintf(arguments, sizeof arguments,
                  "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>%u</NewExternalPort>\r\n"
                  "<NewProtocol>%s</NewProtocol>\r\n",
                  unsigned(externalPort), protocol);
    std::string response;
    const int before = status;
    if (!SoapRequest("DeletePortMapping", arguments, response) || response.find("200 OK") == std::string::npos) {
        if (status != 8)
            Fail(std::string("Fail to delete port mapping (") + protocol + ")\n");
        return false;
    }
    status = before;
    return true;
}

// ---- The port-mapping job -------------------------------------------------------------------------

namespace {

struct PortForwarding {
    std::mutex lock;
    std::thread thread;
    UPNPNAT nat;
    uint16_t port = 0;
    bool udpMapped = false;
    bool tcpMapped = false;
};

PortForwarding& Forwarding() {
    static PortForwarding forwarding;
    return forwarding;
}

void ForwardServerPorts(uint16_t port) {
    PortForwarding& f = Forwarding();
    f.nat.init(5, 10);
    if (!f.nat.discovery())
        return;
    // The address the gateway sees this machine at, not the first adapter's (often loopback).
    const std::string client = f.nat.LocalAddress();
    f.udpMapped = f.nat.add_port_mapping("TR_Server_UDP", client.c_str(), port, port, "UDP");
    f.tcpMapped = f.nat.add_port_mapping("TR_Server_TCP", client.c_str(), port, port, "TCP");
}

} // namespace

void StartPortForwarding(uint16_t port) {
    PortForwarding& f = Forwarding();
    std::lock_guard guard(f.lock);
    if (f.thread.joinable())
        return;
    f.port = port;
    f.thread = std::thread(ForwardServerPorts, port);
}

void StopPortForwarding() {
    PortForwarding& f = Forwarding();
    std::lock_guard guard(f.lock);
    if (!f.thread.joinable())
        return;
    f.nat.SetStopRequested(true);
    f.thread.join();
    f.nat.SetStopRequested(false);
    // The mappings would otherwise point at this machine for two years after the server is gone.
    if (f.udpMapped)
        f.nat.delete_port_mapping(f.port, "UDP");
    if (f.tcpMapped)
        f.nat.delete_port_mapping(f.port, "TCP");
    f.udpMapped = f.tcpMapped = false;
}

} // namespace Network
