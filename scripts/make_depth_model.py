#!/usr/bin/python3
"""Writes the small depth network that Stereovane ships in resources/.

The program runs its depth network as an ONNX file with one input "image"
(1 x 3 x 294 x 518, RGB in 0..1) and one output "depth" (1 x 1 x 294 x 518,
relative inverse depth in 0..1, larger is nearer). Real depth weights cannot
be shipped with the project, so this script builds a tiny network with the
same input, output and shapes. What it computes is a plausible stand-in for
screen content: the blurred brightness of the picture on top of a ramp that
makes the bottom of the picture nearer than the top. Its weights are 32-bit
floats: the OpenCV of Debian 12 cannot read 16-bit float tensors, whatever
the network's name says.

The output is byte-for-byte the same on every run, so the committed file can
be checked against a fresh one.

Usage: /usr/bin/python3 scripts/make_depth_model.py [OUTPUT]
"""

import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTH = 518
HEIGHT = 294
BLUR = 9             # side of the brightness blur, pixels
BRIGHTNESS_GAIN = 2.0
RAMP_TOP = -1.5      # sigmoid input added at the top row ...
RAMP_BOTTOM = 1.5    # ... and at the bottom row
OPSET = 13


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def build():
    luma = np.array([0.299, 0.587, 0.114], dtype=np.float32) * BRIGHTNESS_GAIN
    luma_weights = luma.reshape(1, 3, 1, 1)
    luma_bias = np.array([-0.5 * BRIGHTNESS_GAIN], dtype=np.float32)
    ramp = np.linspace(RAMP_TOP, RAMP_BOTTOM, HEIGHT, dtype=np.float32)
    ramp = ramp.reshape(1, 1, HEIGHT, 1)  # broadcast along each row

    initializers = [
        tensor("luma_weights", luma_weights),
        tensor("luma_bias", luma_bias),
        tensor("ramp", ramp),
    ]
    nodes = [
        # Brightness, centred on mid-grey and scaled.
        helper.make_node("Conv", ["image", "luma_weights", "luma_bias"], ["brightness"],
                         kernel_shape=[1, 1]),
        # Blurred so that text and fine detail do not become depth noise.
        helper.make_node("AveragePool", ["brightness"], ["blurred"],
                         kernel_shape=[BLUR, BLUR], strides=[1, 1],
                         pads=[BLUR // 2] * 4, count_include_pad=0),
        helper.make_node("Add", ["blurred", "ramp"], ["logits"]),
        helper.make_node("Sigmoid", ["logits"], ["depth"]),
    ]
    graph = helper.make_graph(
        nodes,
        "DepthAnythingV2float16",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, HEIGHT, WIDTH])],
        [helper.make_tensor_value_info("depth", TensorProto.FLOAT, [1, 1, HEIGHT, WIDTH])],
        initializers,
    )
    model = helper.make_model(
        graph,
        producer_name="stereovane-make-depth-model",
        producer_version="1",
        opset_imports=[helper.make_opsetid("", OPSET)],
    )
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def main():
    root = Path(__file__).resolve().parent.parent
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "resources" / "DepthAnythingV2float16.onnx"
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_bytes(build().SerializeToString(deterministic=True))
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
