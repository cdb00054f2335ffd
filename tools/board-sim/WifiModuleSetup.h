#pragma once

#include <string>

// One WiFi serial module the board plays, from "ADDRESS[:PORT][,OPTION...]".
struct WifiModuleSetup
{
    std::string address; // a 127.0.0.0/8 address
    int dataPort = 8899;
    std::string name;    // default "QLS-WIFI-<n>"
    bool twice = false;  // answers the search keyword twice
    long slowMs = 0;     // delay of its replies to the AT exchange
    bool atFail = false; // refuses every AT command
    std::string proto = "UDP";
    bool spaces = false; // pads its AT replies with white space

    // Fills the setup from the text; on a bad text returns false and sets error.
    static bool parse(const std::string& text, WifiModuleSetup& out, std::string& error);
    static bool isLoopback(const std::string& address);
};
