// vorlent: a host for the picture effect that renders real video clips with it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>

#include "app/InfoCommand.h"
#include "app/PluginModule.h"

int main(int argc, char** argv) {
  CLI::App app{"vorlent - places a still picture into every frame of a video clip"};
  app.require_subcommand(1);
  std::string bundle = vorlent::DefaultBundlePath().string();
  app.add_option("--bundle", bundle, "the effect bundle to load")->check(CLI::ExistingDirectory);

  vorlent::InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "print the effect's description (information request)");
  infoCmd->add_flag("--json", info.json, "print it as JSON");
  infoCmd->add_option("--selected-frames", info.selectedFrames, "frames the host says are selected")
      ->check(CLI::NonNegativeNumber);

  CLI11_PARSE(app, argc, argv);
  try {
    if (*infoCmd) {
      info.bundle = bundle;
      return vorlent::RunInfo(info, std::cout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorlent: %s\n", e.what());
    return 1;
  }
  return 0;
}
