#pragma once

// The matrix-dump switch of the VRS log service; the dump writers of the
// matrix library read it, the log service sets it.
bool VrsIsMatrixDump();
void VrsSetMatrixDump(bool on);
