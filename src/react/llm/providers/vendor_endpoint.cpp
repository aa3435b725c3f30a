/*
 * Builds a VendorEndpoint whose HTTP client, base URL and key live in shared const objects, so
 * every copy of the endpoint shares them rather than holding its own.
 */
#include "react/llm/providers/vendor_endpoint.hpp"

namespace velm::react::llm::providers {

VendorEndpoint VendorEndpoint::make(std::string base_url, std::string model, std::string api_key,
                                    VendorOptions options) {
  return VendorEndpoint{std::move(model), std::make_shared<const http::HttpClient>(),
                        std::make_shared<const std::string>(std::move(base_url)),
                        std::make_shared<const std::string>(std::move(api_key)), options};
}

}  // namespace velm::react::llm::providers
