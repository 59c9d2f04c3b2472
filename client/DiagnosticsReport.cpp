#include "client/DiagnosticsReport.h"

#include <fstream>

namespace {

const std::string kRule(52, '=');

}  // namespace

std::string SDiagnosticsReport::Text() const {
    std::string text = system + "\r\n" + version + "\r\n" + kRule + "\r\n";
    for (const std::string* line : {&network, &loginData, &service, &connect}) {
        if (!line->empty()) text += *line + "\r\n";
    }
    if (!verdict.empty()) text += kRule + "\r\n" + verdict + "\r\n";
    return text;
}

void SDiagnosticsReport::ClearSteps() {
    network.clear();
    loginData.clear();
    service.clear();
    connect.clear();
    verdict.clear();
}

std::string RefusedVerdict(int code) {
    return DiagnoseText::kRefusedBefore + std::to_string(code) + DiagnoseText::kRefusedAfter;
}

std::string SystemName(const std::string& osReleaseFile) {
    std::ifstream in(osReleaseFile);
    std::string line, pretty, name;
    const auto value = [](const std::string& text) {
        std::string v = text;
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = value(line.substr(12));
        if (line.rfind("NAME=", 0) == 0) name = value(line.substr(5));
    }
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return name;
    return "Linux";
}
