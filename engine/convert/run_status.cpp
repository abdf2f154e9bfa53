#include "convert/run_status.h"

#include "nep/status.h"
#include "rinex/rinex_file.h"

int InputCompanionStatus(FormatFile* input)
{
    if (const auto* rinex = dynamic_cast<const RinexFile*>(input)) return rinex->GetCompanionStatus();
    return kStatusOk;
}

int SbasSourceStatus(int stepResult)
{
    return stepResult == kStatusInvalidSbasFile || stepResult == kStatusInvalidWFile ? stepResult : kStatusOk;
}

bool InputCutOf(FormatFile* input, InputCut* cut)
{
    const auto* rinex = dynamic_cast<const RinexFile*>(input);
    return rinex != nullptr && rinex->GetInputCut(cut);
}
