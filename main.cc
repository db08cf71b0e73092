// klvuconv: converts a TriBBS user base into a Kelvorn one.
#include "convert/command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const auto host = klv::MakeHostPlatform(argc, argv);
  return host->Finish(klv::RunCommand(host->Services()));
}
