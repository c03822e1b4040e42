/*
 * Starts a service for each test, mints one set of credentials from its storage and stops the
 * service afterwards. The service has to be up before storage() can mint. client() builds a new
 * client on each call, but they all sign with the same credentials_, so expiring those affects
 * later clients too.
 */
#pragma once
// The object-storage tests' world: the local service in-process (its storage on a port of its
// own) and a client aimed at it with freshly minted credentials.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "net/curl_request.h"
#include "platform/oss/oss_client.h"
#include "service/request_log.h"
#include "service/service.h"
#include "service/storage/object_storage.h"

class OssServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<service::Service>();
    // If the start fails, gtest skips the test body but still runs TearDown.
    ASSERT_TRUE(service_->start());
    credentials_ = storage().mint();
  }
  void TearDown() override { service_->stop(); }

  service::ObjectStorage& storage() { return service_->context().store<service::ObjectStorage>(); }
  oss::Credentials credentials() const {
    return {credentials_.accessKeyId, credentials_.accessKeySecret, credentials_.securityToken};
  }
  oss::ClientConfiguration configuration() const {
    oss::ClientConfiguration config;
    // The service's certificate is checked against this CA file.
    config.caFile = CurlOptions::defaultCaFile();
    return config;
  }
  oss::OssClient client() const { return oss::OssClient(endpoint(), credentials(), configuration()); }
  std::string endpoint() const { return service_->context().store<service::ObjectStorage>().endpoint(); }
  static oss::PutObjectRequest request(const std::string& key, const std::string& body, const std::string& bucket = "kavo-local") {
    return oss::PutObjectRequest(bucket, key, std::make_shared<std::stringstream>(body));
  }

  std::unique_ptr<service::Service> service_;
  service::StorageCredentials credentials_;
};
