#include "filter/z_transform.h"

#include "filter/lifo_arena.h"

void ZTransform::SetIdentity() {
    if (n > kMaxSearchAmbiguities) ArenaStop("transform order above 54");
    for (int i = 0; i < n; ++i) {
        Z[i][i] = Zinv[i][i] = 1;
        for (int j = 0; j < i; ++j) Z[i][j] = Z[j][i] = Zinv[i][j] = Zinv[j][i] = 0;
    }
}
