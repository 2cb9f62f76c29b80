// Machines on one served air for tests and benchmarks that run across processes: a fresh air
// folder (PLATFORM_AIR, set for this process and so for every program it starts), and machine
// roots each with its radio service, started on first use and ended with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/radio/service/radio_client.h"
#include "platform/testing/temp_machine.h"

namespace tarnwell::interop {

class RadioMachines {
 public:
  RadioMachines();
  ~RadioMachines();
  RadioMachines(const RadioMachines&) = delete;
  RadioMachines& operator=(const RadioMachines&) = delete;

  // A new machine with its radio service running; its index, or -1 with a message.
  int Add(std::string* error);

  const std::filesystem::path& root(int machine) const { return machines_[machine]->root.root(); }
  const platform::hci::BdAddr& address(int machine) const { return machines_[machine]->address; }
  platform::radio::service::RadioClient& radio(int machine) { return *machines_[machine]->client; }
  // The environment a program of that machine runs with.
  std::vector<std::pair<std::string, std::string>> Environment(int machine) const;
  const std::filesystem::path& airFolder() const { return airFolder_; }

 private:
  struct Machine {
    platform::testing::TempMachine root;
    std::unique_ptr<platform::radio::service::RadioClient> client;
    platform::hci::BdAddr address;
  };
  std::filesystem::path airFolder_;
  std::vector<std::unique_ptr<Machine>> machines_;
};

}  // namespace tarnwell::interop
