// The reference for the 100 000-user figure: nlohmann::json::parse of the same bytes, alone.
//   parse FILE ROUNDS   prints the median milliseconds of ROUNDS parses
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: parse FILE ROUNDS\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const int rounds = std::max(1, std::atoi(argv[2]));
    std::vector<double> ms;
    std::size_t members = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        nlohmann::json value = nlohmann::json::parse(text);
        members += value.size();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %zu\n", ms[ms.size() / 2], members / static_cast<std::size_t>(rounds));
    return 0;
}
