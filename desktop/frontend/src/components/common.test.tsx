import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CheckOption, ErrorLine } from "./common";

describe("ErrorLine", () => {
  it.each([undefined, null, ""])("shows nothing for %j", (text) => {
    const { container } = render(<ErrorLine text={text} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the text as an alert", () => {
    render(<ErrorLine text="<i>No.</i>" />);
    expect(screen.getByRole("alert").outerHTML).toBe('<p class="error" role="alert">&lt;i&gt;No.&lt;/i&gt;</p>');
  });
});

describe("CheckOption", () => {
  it("hands the new state to its handler", () => {
    const onChange = vi.fn();
    render(<CheckOption label="Answer pings read-only" detail="response branches cannot edit files" checked onChange={onChange} />);
    const box = screen.getByRole("checkbox", { name: /^Answer pings read-only/ });
    fireEvent.click(box);
    expect(onChange).toHaveBeenCalledWith(false);
    expect(box.closest("label")?.className).toBe("check");
  });

  it("can be disabled", () => {
    render(<CheckOption label="MCP server entry" detail="d" checked={false} disabled onChange={() => {}} />);
    const box = screen.getByRole("checkbox");
    expect((box as HTMLInputElement).disabled).toBe(true);
    expect(box.closest("label")?.className).toBe("check is-disabled");
  });
});
