# Two entry points for a fresh machine:
#   make run   set up, build in Release, install the plug-in, run the main job
#   make test  set up, build, run the whole suite (also under ASan + UBSan, and
#              the threaded tests, named Threaded..., under ThreadSanitizer:
#              see the label "threaded" in CMakeLists.txt)
BUILD ?= build
ASAN ?= build-asan
TSAN ?= build-tsan
JOBS ?= $(shell nproc)
CLAP_DIR ?= $(HOME)/.clap
PLUGIN := brevane-z60.clap
LV2_DIR ?= $(HOME)/.lv2
LV2_BUNDLE := brevane-z60.lv2

.PHONY: run test soak setup build build-asan build-tsan install clean

setup:
	bash tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZ60_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(ASAN) -j $(JOBS)

build-tsan: setup
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DZ60_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(TSAN) -j $(JOBS) --target z60-tests

# The LV2 bundle is installed afresh (no file of an older build stays
# behind): its description and its two modules.
install: build
	install -D -m 0755 $(BUILD)/$(PLUGIN) $(CLAP_DIR)/$(PLUGIN)
	@echo "installed $(CLAP_DIR)/$(PLUGIN)"
	rm -rf $(LV2_DIR)/$(LV2_BUNDLE)
	install -d $(LV2_DIR)/$(LV2_BUNDLE)
	install -m 0644 $(BUILD)/$(LV2_BUNDLE)/*.ttl $(LV2_DIR)/$(LV2_BUNDLE)/
	install -m 0755 $(BUILD)/$(LV2_BUNDLE)/brevane-z60.so $(BUILD)/$(LV2_BUNDLE)/brevane-z60-ui.so \
	    $(LV2_DIR)/$(LV2_BUNDLE)/
	@echo "installed $(LV2_DIR)/$(LV2_BUNDLE)"

# The built-in guitar demo through four settings of the amplifier, each
# sounding like its name (tests/render_demo_test.cpp renders these very lines
# and measures how distorted and how bright each one is).
RENDER = $(BUILD)/z60-render --plugin $(CLAP_DIR)/$(PLUGIN)

run: install
	mkdir -p out
	$(RENDER) out/clean.wav
	$(RENDER) --set "A: Pull Bright (treble)=Pulled" out/bright.wav
	$(RENDER) --set "Channel (A/B)=B" --set "B: Gain=8" out/crunch.wav
	$(RENDER) --set "Channel (A/B)=B" --set "B: Gain=10" --set "B: Pull Fat (gain)=Pulled" \
	    --set "B: Master Volume=3.5" --set "Reverb=4" \
	    --set "Speaker (2 x 12\" Celestion G12T-75, open back)=On" out/lead.wav

test: build build-asan build-tsan
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS) -L threaded
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Long robustness run: a minute of random parameter storms per oversampling factor.
soak: build
	cd $(BUILD) && Z60_SOAK_SECONDS=60 ./z60-tests --gtest_filter='Stress.*'

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN)
