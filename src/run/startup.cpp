// Start-up: the option scan, the buffers, the log, the banner and the start lines; then
// the driver.
#include "run/run.h"

#include "platform/stop_signals.h"
#include "run/run_state.h"

namespace zavik::run {

namespace {

void print_banner(platform::TextOut& console) {
  console.write(kVersionLine);
  console.write("Message area packer for Squish, JAM and *.MSG areas. Keep backups of your bases.\n\n");
}

}  // namespace

int run_zavik(int argc, const char* const* argv, RunEnvironment& environment) {
  RunState state(environment);
  switch (scan_options(argc, argv, &state.options)) {
    case ScanResult::help:
      print_help(state.console);
      return 1;
    case ScanResult::version:
      state.console.write(kVersionLine);
      return 0;
    case ScanResult::run:
      break;
  }
  // SIGTERM, SIGINT and SIGHUP stop the run at its next safe point, for the run only.
  platform::StopSignals stop_signals;
  state.masks = arealist::AreaMasks(state.options.area_masks);
  // A dry run writes no file at all, a log neither.
  if (state.options.dry_run) state.options.log_enabled = false;
  if (!state.buffers.allocate()) {
    state.console.write(" Not enough free memory for the message buffers.\n");
    return 1;
  }
  if (state.options.log_enabled) {
    platform::Status opened = state.log.log_open(state.options.log_path);
    if (!opened) {
      state.console.print(" Can't open log file %s (%s).\n", state.options.log_path.c_str(),
                          opened.message().c_str());
      state.buffers.release();
      return 1;
    }
  }
  print_banner(state.console);
  state.run_clock = environment.clock.now();
  if (state.options.log_enabled) {
    state.log.log_stamp();
    state.log.write(" Zavik fired up.\n");
  }
  const platform::DateTime& now = state.run_clock;
  state.console.print(" Start date: %u.%u.%u\n", unsigned(now.day), unsigned(now.month), unsigned(now.year));
  state.console.print("       time: %02u:%02u:%02u\n\n", unsigned(now.hours), unsigned(now.minutes),
                      unsigned(now.seconds));
  return state.options.dry_run ? drive_dry_run(state) : drive_run(state);
}

}  // namespace zavik::run
