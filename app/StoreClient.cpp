#include "app/StoreClient.h"

namespace kq {

// Placeholder until the store's thread is written.
struct StoreClient::Worker
{
};

StoreClient::StoreClient(QString uri, QObject* parent) : QObject(parent), m_uri(std::move(uri)) {}

StoreClient::~StoreClient() = default;

} // namespace kq
