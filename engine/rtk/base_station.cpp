/*
 * Places the base station and, given services, derives the dry zenith delay from its height.
 */
#include "rtk/base_station.h"

#include "foundation/constants.h"
#include "services/aux_data_server.h"

void BaseStation::SetPosition(double x, double y, double z, int src, AuxDataServerBase* services, int newId)
{
    id = newId;
    source = src;
    position.SetEcef(x, y, z);
    position.valid = 1;
    // Stays zero without services.
    dryZenithDelay = 0.0;
    if (services) {
        const double undulation = services->GetGeoidUndulation(position.latitude, position.longitude);
        // Height above the geoid goes in; the speed of light turns delay into metres.
        dryZenithDelay = services->ZenithDryDelayStdAtm(position.height - undulation) * gnss::kSpeedOfLight;
        services->SetStationPosition(0, x, y, z);
    }
}
