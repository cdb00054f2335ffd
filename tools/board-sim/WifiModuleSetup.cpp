#include "WifiModuleSetup.h"

#include <arpa/inet.h>
#include <charconv>
#include <string_view>

namespace {
bool number(std::string_view text, long& out)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be a number: both "" and "88x" fail.
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}
} // namespace

bool WifiModuleSetup::isLoopback(const std::string& address)
{
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool WifiModuleSetup::parse(const std::string& text, WifiModuleSetup& out, std::string& error)
{
    out = WifiModuleSetup();
    std::string_view rest = text;
    // Returns the text up to the next comma and moves past it; after the last item rest is empty,
    // which ends the option loop.
    auto next = [&rest] {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        return item;
    };
    std::string_view where = next();
    if (const std::size_t colon = where.find(':'); colon != std::string_view::npos) {
        long port = 0;
        // 48899 is the port WifiModules binds every module's control socket to.
        if (!number(where.substr(colon + 1), port) || port < 1 || port > 65535 || port == 48899) {
            error = "bad data port in " + text;
            return false;
        }
        out.dataPort = static_cast<int>(port);
        where = where.substr(0, colon);
    }
    out.address = std::string(where);
    if (!isLoopback(out.address)) {
        error = "a module must have a 127.0.0.0/8 address: " + text;
        return false;
    }
    while (!rest.empty()) {
        const std::string_view opt = next();
        if (opt == "twice")
            out.twice = true;
        else if (opt == "at-fail")
            out.atFail = true;
        else if (opt == "spaces")
            out.spaces = true;
        else if (opt.starts_with("name="))
            out.name = std::string(opt.substr(5));
        else if (opt.starts_with("proto="))
            out.proto = std::string(opt.substr(6));
        else if (opt.starts_with("slow-ms=") && number(opt.substr(8), out.slowMs) &&
                 out.slowMs >= 0)
            continue;
        else {
            // Also reached by a slow-ms value that is negative or not a whole number.
            error = "unknown module option: " + std::string(opt);
            return false;
        }
    }
    return true;
}
