// klvuconv: converts a TriBBS user base into a Kelvorn one.
#include "convert/convert.h"
#include "platform/platform.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  const auto platform = klv::MakeHostPlatform(argc, argv);
  const klv::SystemConfig system = klv::StartUp(*platform);
  platform->Exit(klv::RunConversion(*platform, system));
}
