// klvuconv: converts a TriBBS user base into a Kelvorn one.
#include "convert/command.h"
#include "convert/convert.h"
#include "platform/platform.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  const auto platform = klv::MakeHostPlatform(argc, argv);
  if (klv::AnswerInformationRequest(*platform)) {
    platform->Exit(klv::StatusAfterConsole(*platform, 0));
  }
  const klv::SystemConfig system = klv::StartUp(*platform);
  platform->Exit(klv::StatusAfterConsole(*platform, klv::RunConversion(*platform, system)));
}
