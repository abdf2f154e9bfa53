#include "convert/run_status.h"

#include "nep/status.h"
#include "nep/input_cut.h"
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
    const auto* source = dynamic_cast<const InputCutSource*>(input);
    return source != nullptr && source->GetInputCut(cut);
}
