"""What velm_native offers so far: merged configuration and logging.

Reads the standard configuration folders (/etc/kesh/conf, ~/.kesh/conf, ~/.config/kesh/conf,
./kesh/conf), overlays two inline sources, and prints the merged result.
"""
import json

import velm_native


def main() -> None:
    velm_native.init_tracing()  # writes ~/.kesh/log/kesh.log once something logs at the chosen level

    loader = velm_native.ConfigLoader("deep_merge")
    loader.discover()
    loader.add_inline({"llm": {"model": "gpt-4o-mini", "temperature": 0.2}, "bus": {"mode": "peer"}})
    loader.add_inline({"llm": {"temperature": 0.7}, "logging": {"level": "info"}})
    config = loader.load_sync()

    print("velm_native exports:", ", ".join(velm_native.__all__))
    print("merged configuration:")
    print(json.dumps(config, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
