// Runs one hash_images call over the addresses given as arguments, with a blocking pool of
// one thread per core as the application has, and prints the answers as a JSON array.
#include <asio/thread_pool.hpp>
#include <iostream>
#include <thread>

#include "dedupe/hash_images.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> urls(argv + 1, argv + argc);
    asio::thread_pool blocking(std::max(1u, std::thread::hardware_concurrency()));
    const auto answers =
        gd::dedupe::hash_images(urls, blocking, [](const std::string&, const nlohmann::ordered_json&) {});
    if (!answers) {
      std::cerr << answers.error() << '\n';
      return 1;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& answer : *answers)
      out.push_back(answer ? nlohmann::json(*answer) : nlohmann::json(nullptr));
    std::cout << out.dump() << '\n';
    blocking.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "hash_images_bench: " << e.what() << '\n';
    return 1;
  }
}
