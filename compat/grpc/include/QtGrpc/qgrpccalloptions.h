#pragma once

// Per-call options. The launcher passes them default-constructed: no deadline, no metadata.
class QGrpcCallOptions final
{
public:
    QGrpcCallOptions() = default;
};
